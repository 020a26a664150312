#include "platform/posix/LoadedObject.h"

#include "helpers/PipedProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <dlfcn.h>
#include <sys/auxv.h>

namespace {

[[gnu::noinline]] int localFunction()
{
    return 1;
}

// The launcher answers the unwinder's lookup itself (FindObject.cpp); the
// answer must be the loader's own wherever the unwinder may ask: in the
// executable, in a shared library, in the vDSO, and nowhere at all.
TEST(Unwind, LoadedObjectsAgreeWithTheLoader)
{
    auto heap = std::make_unique<int>(0);
    struct Case {
        const char* where;
        const void* address;
    };
    const Case cases[] = {
        { "this executable", reinterpret_cast<const void*>(&localFunction) },
        { "libc", reinterpret_cast<const void*>(&std::malloc) },
        { "the vDSO", reinterpret_cast<const void*>(::getauxval(AT_SYSINFO_EHDR)) },
        { "the heap", heap.get() },
        { "nowhere", nullptr },
    };
    for (const auto& [where, address] : cases) {
        SCOPED_TRACE(where);
        if (!address)
            continue;
        dl_find_object expected {};
        bool loaderFinds = ::_dl_find_object(const_cast<void*>(address), &expected) == 0;
        auto object = platform::loadedObjectHolding(address);
        ASSERT_EQ(object.has_value(), loaderFinds);
        if (!object)
            continue;
        EXPECT_EQ(object->frameTableIndex, expected.dlfo_eh_frame);
        EXPECT_LE(expected.dlfo_map_start, object->start);
        EXPECT_GE(expected.dlfo_map_end, object->end);
        EXPECT_LE(object->start, address);
        EXPECT_LT(address, object->end);
    }
    EXPECT_FALSE(platform::loadedObjectHolding(nullptr));
}

#ifdef UNWINDS_BINARY
TEST(Unwind, ExceptionsAreCaughtWithoutLibgccS)
{
    helpers::PipedProcess::Options options;
    options.pipeOutput = true;
    auto finished = helpers::runToEnd(UNWINDS_BINARY, options);
    EXPECT_TRUE(helpers::exitedWith(finished.status, 0)) << "status " << finished.status.value_or(-1);
    EXPECT_EQ(finished.output, "unwound\n");
}
#endif

} // namespace
