# One 256 MiB release downloaded and verified (size, SHA-256, Ed25519 over the mapped file)
# from a local openssl s_server, beside curl -o, sha256sum and openssl pkeyutl -verify in the
# same run: bench/update/download-vs-curl.
kx_benchmark(bench-update-download SOURCES ${CMAKE_CURRENT_LIST_DIR}/update/download_once.cpp DEPS app-update)
