/* Preloaded into a process (LD_PRELOAD) to slow every rename by EMAG_SLOW_RENAME_US
 * microseconds before it happens, so that a kill lands in the middle of a series of renames
 * far more often than it would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void slow(void) {
    const char* us = getenv("EMAG_SLOW_RENAME_US");
    if (us && *us) usleep((useconds_t)strtoul(us, NULL, 10));
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    slow();
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static int (*real)(int, const char*, int, const char*);
    if (!real) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    slow();
    return real(fromDir, from, toDir, to);
}
