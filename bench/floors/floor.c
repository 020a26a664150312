/* The least a program could do for the launcher's job, against which the
 * benchmark sets the launcher: from the folder it sits in, find the first
 * Oberlune.app below Software/Install (depth first, each folder's
 * subfolders in byte order, as the launcher walks), start its
 * Contents/MacOS/Oberlune with standard output on a 1 MiB pipe, throw the
 * output away with blocking splice() calls, and wait for it.
 *
 * Only the job: getdents64 and openat with d_type alone (no stat, no
 * mount-point check, no limit on descriptors: every parent stays open), no
 * property list, no desktop, no signals passed on. Built twice: linked
 * statically for the walk and the drain, dynamically for the start-up,
 * where the launcher has to pay for the loader too.
 *
 * Ends with 0 after the installer ended, 1 when there is no installer, 2
 * when something else failed. */

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static const char sought[] = "Oberlune.app";

/* Every folder's records go through this one buffer: a folder is read in
 * full, and only its subfolders' names kept, before any of them is entered. */
static char records[64 * 1024];

struct names {
    char* bytes;
    size_t used, room;
    size_t* offsets;
    size_t count, slots;
};

static int add(struct names* names, const char* name)
{
    size_t length = strlen(name) + 1;
    if (names->used + length > names->room) {
        names->room = (names->used + length) * 2;
        names->bytes = realloc(names->bytes, names->room);
    }
    if (names->count == names->slots) {
        names->slots = names->slots ? names->slots * 2 : 16;
        names->offsets = realloc(names->offsets, names->slots * sizeof *names->offsets);
    }
    if (!names->bytes || !names->offsets)
        return -1;
    memcpy(names->bytes + names->used, name, length);
    names->offsets[names->count++] = names->used;
    names->used += length;
    return 0;
}

static const char* sortedBase;

static int byBytes(const void* a, const void* b)
{
    return strcmp(sortedBase + *(const size_t*)a, sortedBase + *(const size_t*)b);
}

/* Walks the folder open on `folder`, whose path relative to the install
 * folder fills path[0, length). 1 with the match's path in `path`, 0 when
 * there is none below, -1 on failure. */
static int walk(int folder, char* path, size_t length)
{
    struct names names = { 0 };
    int present = 0;
    for (;;) {
        long filled = syscall(SYS_getdents64, folder, records, sizeof records);
        if (filled < 0)
            return -1;
        if (filled == 0)
            break;
        for (long at = 0; at < filled;) {
            const struct dirent64* entry = (const struct dirent64*)(records + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (entry->d_type == DT_DIR) {
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;
                if (add(&names, name) != 0)
                    return -1;
            } else if (strcmp(name, sought) == 0) {
                present = 1;
            }
        }
    }
    sortedBase = names.bytes;
    qsort(names.offsets, names.count, sizeof *names.offsets, byBytes);

    int result = 0;
    for (size_t i = 0; i <= names.count && result == 0; ++i) {
        const char* name = i < names.count ? names.bytes + names.offsets[i] : NULL;
        /* The file of that name comes where its name sorts among the folders. */
        if (present && (!name || strcmp(name, sought) > 0))
            name = sought;
        if (!name)
            break;
        size_t nameLength = strlen(name);
        if (length + nameLength + 2 > PATH_MAX)
            return -1;
        memcpy(path + length, name, nameLength + 1);
        if (strcmp(name, sought) == 0) {
            result = 1;
            break;
        }
        int child = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
            continue;
        path[length + nameLength] = '/';
        result = walk(child, path, length + nameLength + 1);
        close(child);
        if (result == 0)
            path[length] = 0;
    }
    free(names.bytes);
    free(names.offsets);
    return result;
}

int main(void)
{
    static char self[PATH_MAX];
    ssize_t got = readlink("/proc/self/exe", self, sizeof self - 1);
    if (got <= 0)
        return 2;
    self[got] = 0;
    char* slash = strrchr(self, '/');
    static char install[PATH_MAX];
    size_t rootLength = (size_t)(slash - self);
    memcpy(install, self, rootLength);
    strcpy(install + rootLength, "/Software/Install/");
    size_t installLength = strlen(install);

    int top = open(install, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return 1;
    int found = walk(top, install + installLength, 0);
    if (found <= 0)
        return found == 0 ? 1 : 2;
    if (strlen(install) + sizeof "/Contents/MacOS/Oberlune" > PATH_MAX)
        return 2;
    strcat(install, "/Contents/MacOS/Oberlune");

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return 2;
    (void)fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    char* arguments[] = { install, NULL };
    pid_t child;
    if (posix_spawn(&child, install, &actions, NULL, arguments, environ) != 0)
        return 2;
    close(ends[1]);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    while (splice(ends[0], NULL, null, NULL, 1 << 20, 0) > 0) { }
    int status;
    if (waitpid(child, &status, 0) != child)
        return 2;
    return 0;
}
