// Notice to front under Xvfb and openbox.

#include "bench/Cases.h"

namespace bench {

void measureNotice(const Setup& setup, Table& table)
{
    if (setup.noticeProbe.empty()) {
        table.add({ "Notice to front", "pending", "", "", "median ≤ 10 ms, 90th ≤ 20 ms", std::nullopt,
            "the notice measuring program is not built yet" });
        return;
    }
}

} // namespace bench
