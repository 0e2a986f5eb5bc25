# Arbitrary bytes read as a stream of helper-protocol frames, each decoded by every frame set
# and its value by every record decoder.
kx_fuzzer(fuzz-proto SOURCES ${CMAKE_CURRENT_LIST_DIR}/proto_fuzz.cpp DEPS foreign-proto)
