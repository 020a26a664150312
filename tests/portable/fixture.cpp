// A program that would start on every system but for the one fault its
// build gives it (see CMakeLists.txt), for the portability check to find.

#include <cstdio>
#include <cstdlib>

#ifdef FIXTURE_CALLS_LIBPLIST
#include <plist/plist.h>
#endif

int main()
{
#ifdef FIXTURE_CALLS_ARC4RANDOM
    std::printf("%u\n", arc4random());
#endif
#ifdef FIXTURE_CALLS_LIBPLIST
    plist_free(plist_new_dict());
#endif
    return 0;
}
