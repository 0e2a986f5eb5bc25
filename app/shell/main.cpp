// The windowed program.
#include "app/shell/run.hpp"

int main(int argc, char** argv) { return app::main(argc, argv); }
