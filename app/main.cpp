#include <cstdio>

#include "app/run.hpp"

int main(int argc, char** argv) { return swathnote::app::run(argc, argv, stdout); }
