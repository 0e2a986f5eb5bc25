# Writes the manual page of `kestrix` from the program's own help: help2man reads `--help` and
# `--version`, and the help of each command goes into a COMMANDS section, so the page says what
# the program says. Run at build time (cli/CMakeLists.txt):
#   cmake -D KESTRIX=<program> -D HELP2MAN=<help2man> -D OUT=<kestrix.1> -D WORK=<folder> -P man.cmake
# In a scratch home and in English, whatever the builder's settings and language.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/home)
# Ninja makes the output's folder before the command runs; the Makefile generator does not.
get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
set(ENV{HOME} ${WORK}/home)
set(ENV{XDG_CONFIG_HOME} ${WORK}/home/config)
set(ENV{XDG_STATE_HOME} ${WORK}/home/state)
set(ENV{XDG_DATA_HOME} ${WORK}/home/data)
set(ENV{LANGUAGE} en)
set(ENV{LC_ALL} C.UTF-8)
unset(ENV{LC_MESSAGES})
unset(ENV{LANG})

execute_process(COMMAND ${KESTRIX} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kestrix --help ended with ${status}")
endif()

# The commands, as the help lists them: the lines between "Commands:" and the next blank line.
string(REGEX MATCH "\nCommands:\n(([ ]+[a-z]+[^\n]*\n)+)" listed "${help}")
string(REGEX MATCHALL "\n  ([a-z]+)" names "\n${CMAKE_MATCH_1}")
if(NOT names)
  message(FATAL_ERROR "kestrix --help lists no commands")
endif()

# roff: a backslash is written doubled, and a line starting with a dot or an apostrophe would be
# read as a request.
function(kx_roff text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(include "[COMMANDS]\nEach command has options of its own, shown by \\fBkestrix\\fR \\fIcommand\\fR \\fB\\-\\-help\\fR.\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  execute_process(COMMAND ${KESTRIX} ${name} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kestrix ${name} --help ended with ${status}")
  endif()
  kx_roff("${text}" text)
  string(APPEND include ".SS ${name}\n.nf\n${text}.fi\n")
endforeach()
string(APPEND include "[EXIT STATUS]
.TP
0
everything went well
.TP
1
partly: some entries were damaged or skipped
.TP
2
the command line was wrong
.TP
3
the operation failed
.TP
4
a password is missing or wrong
.TP
5
the archive is damaged
.TP
6
cancelled
.TP
7
the archive needs a newer version
.TP
8
not enough space
.TP
9
not supported
.TP
10
declined
[SEE ALSO]
\\fBkestrix\\-app\\fR, the window over the same archives; the README and the docs/ folder of the
source for the design.
")
file(WRITE ${WORK}/include.h2m "${include}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --locale=C.UTF-8 "--name=pack, unpack, test and repair archives"
          --include=${WORK}/include.h2m --output=${OUT}.new ${KESTRIX}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man ended with ${status}")
endif()
file(RENAME ${OUT}.new ${OUT})
file(REMOVE_RECURSE ${WORK})
