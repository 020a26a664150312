// Which object an application is asked at to come forward: the one that
// GApplication and the desktop entry's D-Bus activation agree on, and none
// for an identifier that could name no application on the bus.

#include "platform/gnome/ApplicationOnBus.h"

#include <gtest/gtest.h>

namespace {

TEST(ApplicationObjectPath, FollowsTheIdentifierOrRefusesIt)
{
    const struct {
        const char* identifier;
        std::optional<std::string> path;
    } cases[] = {
        { "com.jorvo.Quillmere", "/com/jorvo/Quillmere" },
        { "org.example.Two-Words", "/org/example/Two_Words" },
        { "org.example.under_score", "/org/example/under_score" },
        // Not well-known bus names.
        { "", std::nullopt },
        { "Quillmere", std::nullopt },
        { ":1.42", std::nullopt },
        { "com..jorvo", std::nullopt },
        { "com.jorvo.Quill mere", std::nullopt },
        { "com.jorvo/Quillmere", std::nullopt },
    };
    for (const auto& each : cases)
        EXPECT_EQ(platform::gnome::applicationObjectPath(each.identifier), each.path) << each.identifier;
}

} // namespace
