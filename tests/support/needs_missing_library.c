/* Stands in for a worker program whose shared libraries are not installed:
   the loader refuses to start it. */
int swathnote_missing_library_value(void);
int main(void) { return swathnote_missing_library_value() == 1 ? 0 : 1; }
