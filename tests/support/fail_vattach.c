/* Preloaded into the tool by tests: makes chosen vgroup creations fail, as
 * they would when the library runs out of room or memory.
 * SWATHNOTE_FAIL_VATTACH is a comma-separated list of 1-based numbers of
 * Vattach(file, -1, "w") calls (creations) that return -1. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef int32_t (*vattach_fn)(int32_t, int32_t, const char*);

static int creations = 0;

static int chosen(int number) {
    const char* list = getenv("SWATHNOTE_FAIL_VATTACH");
    if (list == NULL) return 0;
    while (*list) {
        char* end = NULL;
        const long value = strtol(list, &end, 10);
        if (end == list) return 0;
        if (value == number) return 1;
        list = *end == ',' ? end + 1 : end;
    }
    return 0;
}

int32_t Vattach(int32_t file_id, int32_t ref, const char* access) {
    static vattach_fn next = NULL;
    if (next == NULL) next = (vattach_fn)dlsym(RTLD_NEXT, "Vattach");
    if (ref == -1 && access != NULL && access[0] == 'w' && chosen(++creations)) return -1;
    return next(file_id, ref, access);
}
