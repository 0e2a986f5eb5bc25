# kx_embed(<target> <symbol> <file>) compiles <file> into <target> as a byte array reachable
# through `std::string_view <symbol>()` in namespace registry::embedded (header
# "embedded/<symbol>.hpp" in the generated folder). The array is rebuilt when the file changes.
set(KX_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KxEmbedFile.cmake)

function(kx_embed target symbol file)
  get_filename_component(abs ${file} ABSOLUTE)
  set(out_dir ${PROJECT_BINARY_DIR}/generated/embedded)
  set(out_cpp ${out_dir}/${symbol}.cpp)
  set(out_hpp ${out_dir}/${symbol}.hpp)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_hpp}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DSYMBOL=${symbol} -DOUT_CPP=${out_cpp} -DOUT_HPP=${out_hpp}
            -P ${KX_EMBED_SCRIPT}
    DEPENDS ${abs} ${KX_EMBED_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp} ${out_hpp})
endfunction()

# kx_brand_icon(<output> <comment>) makes <output> (an .svg or .png, by its name) from the brand
# mark in the theme's colours with tools/window-icon, at build time; the bare mark draws in
# "currentColor", which icon themes and image readers leave black.
function(kx_brand_icon output comment)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/window-icon ${PROJECT_SOURCE_DIR}/registry/tables/defaults.toml
            ${PROJECT_SOURCE_DIR}/app/assets/brand/logo.svg ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/window-icon ${PROJECT_SOURCE_DIR}/registry/tables/defaults.toml
            ${PROJECT_SOURCE_DIR}/app/assets/brand/logo.svg
    COMMENT "${comment}"
    VERBATIM)
endfunction()
