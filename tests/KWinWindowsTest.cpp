// What the KDE backend makes of KWin's reports: which window is a launch,
// which windows are Quillmere's and in what order, and which values may go
// into the scripts it has KWin run.

#include "platform/kde/KWinScripts.h"
#include "platform/kde/KWinWindows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using platform::desktop::Arrival::Opened;
using platform::desktop::Arrival::Running;
using platform::kde::KWinWindows;

namespace {

TEST(KWinWindows, TheFirstWindowOfANameIsALaunchUntilAllItsWindowsHaveGone)
{
    KWinWindows windows;
    EXPECT_EQ(windows.add("{a}", "Oberlune", "Oberlune", Opened), "Oberlune");
    EXPECT_EQ(windows.add("{b}", "Oberlune", "Oberlune", Opened), std::nullopt) << "a second window";
    EXPECT_EQ(windows.add("{a}", "Oberlune", "Oberlune", Opened), std::nullopt) << "the same window told twice";
    windows.remove("{a}");
    EXPECT_EQ(windows.add("{c}", "Oberlune", "Oberlune", Opened), std::nullopt) << "one is still open";
    windows.remove("{b}");
    windows.remove("{c}");
    EXPECT_EQ(windows.add("{d}", "Oberlune", "Oberlune", Opened), "Oberlune") << "all had gone";
}

TEST(KWinWindows, NamesComeFromTheDesktopFileNameElseTheClass)
{
    const struct {
        const char* windowClass;
        const char* desktopFileName;
        std::optional<std::string> announced;
    } cases[] = {
        { "Oberlune", "Oberlune", "Oberlune" }, // a Wayland window: both are its app_id
        { "oberlune", "", "oberlune" }, // an X11 window without an application id
        { "quillmere", "com.jorvo.Quillmere", "com.jorvo.Quillmere" },
        { "", "", std::nullopt }, // nothing to tell it by
    };
    int id = 0;
    for (const auto& c : cases) {
        KWinWindows windows;
        EXPECT_EQ(windows.add(std::to_string(++id), c.windowClass, c.desktopFileName, Opened), c.announced) << c.windowClass;
    }
}

TEST(KWinWindows, WindowsOpenBeforeTheWatchAreRunningNotLaunched)
{
    KWinWindows windows;
    EXPECT_EQ(windows.add("{a}", "Oberlune", "Oberlune", Running), std::nullopt);
    EXPECT_EQ(windows.add("{b}", "Oberlune", "Oberlune", Opened), std::nullopt) << "Oberlune was running";
}

TEST(KWinWindows, QuillmereWindowsComeMostRecentlyActiveFirst)
{
    KWinWindows windows;
    windows.add("{1}", "com.jorvo.Quillmere", "com.jorvo.Quillmere", Running);
    windows.add("{other}", "Other", "Other", Running);
    windows.add("{2}", "quillmere", "com.jorvo.Quillmere", Running); // X11, by its application id
    windows.add("{3}", "com.jorvo.Quillmere", "", Running); // X11, by its class
    windows.add("{4}", "com.jorvo.Quillmere", "com.jorvo.Quillmere", Running);
    EXPECT_EQ(windows.withIdentifier("com.jorvo.Quillmere"), (std::vector<std::string> { "{1}", "{2}", "{3}", "{4}" }))
        << "never active: in the order told";
    windows.activated("{3}");
    windows.activated("{other}");
    windows.activated("{2}");
    EXPECT_EQ(windows.withIdentifier("com.jorvo.Quillmere"), (std::vector<std::string> { "{2}", "{3}", "{1}", "{4}" }));
    windows.remove("{2}");
    EXPECT_EQ(windows.withIdentifier("com.jorvo.Quillmere"), (std::vector<std::string> { "{3}", "{1}", "{4}" }));
    EXPECT_TRUE(windows.withIdentifier("com.jorvo.quillmere").empty()) << "case counts";
}

// Our bus name goes into a JavaScript string: anything that could end
// the string is refused.
TEST(KWinScripts, OnlyPlainBusNamesGoIntoTheScript)
{
    EXPECT_TRUE(platform::kde::watcherScript(":1.42"));
    for (const char* bad : { "", "\"", ":1.4\"+x+\"", "a\\b", "a\nb", "a b" })
        EXPECT_FALSE(platform::kde::watcherScript(bad)) << bad;
}

TEST(KWinScripts, TheTextIsReadableAtItsPath)
{
    auto source = platform::kde::ScriptSource::hold("print(1);\n");
    ASSERT_TRUE(source);
    FILE* file = std::fopen(source->path().c_str(), "r");
    ASSERT_TRUE(file) << source->path();
    char text[32] = {};
    auto count = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(text, count), "print(1);\n");
}

} // namespace
