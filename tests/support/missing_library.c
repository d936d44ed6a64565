/* A shared library that the program needing it will not find. */
int swathnote_missing_library_value(void) { return 1; }
