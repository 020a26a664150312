#include "platform/x11/FrameStacking.h"

#include <algorithm>
#include <map>

namespace platform::x11 {

namespace {
// Frames nest a client a few windows deep at most; a tree deeper than this
// is no manager's, and the walk stops rather than follow it.
constexpr int deepestFrame = 8;

// For each window, its ancestor that is a child of the root (itself when it
// is one); XCB_WINDOW_NONE when it is gone. One round trip per level, for
// all windows at once.
std::vector<xcb_window_t> topLevelAncestors(XConnection& connection, const std::vector<xcb_window_t>& windows)
{
    auto* c = connection.raw();
    std::vector<xcb_window_t> reached = windows;
    std::vector<bool> done(windows.size(), false);
    for (int level = 0; level < deepestFrame; ++level) {
        std::vector<std::pair<std::size_t, xcb_query_tree_cookie_t>> asked;
        for (std::size_t i = 0; i < reached.size(); ++i)
            if (!done[i])
                asked.emplace_back(i, xcb_query_tree(c, reached[i]));
        if (asked.empty())
            break;
        for (auto [i, cookie] : asked) {
            auto tree = connection.wait(cookie, xcb_query_tree_reply);
            if (!tree) {
                reached[i] = XCB_WINDOW_NONE;
                done[i] = true;
            } else if (tree->parent == connection.root() || tree->parent == XCB_WINDOW_NONE) {
                done[i] = true;
            } else {
                reached[i] = tree->parent;
            }
        }
    }
    for (std::size_t i = 0; i < reached.size(); ++i)
        if (!done[i])
            reached[i] = XCB_WINDOW_NONE;
    return reached;
}
} // namespace

std::vector<xcb_window_t> stackedByFrames(XConnection& connection, const std::vector<xcb_window_t>& clients)
{
    auto* c = connection.raw();
    auto treeAsked = xcb_query_tree(c, connection.root());
    auto frames = topLevelAncestors(connection, clients);
    auto tree = connection.wait(treeAsked, xcb_query_tree_reply);
    if (!tree)
        return {};
    std::map<xcb_window_t, int> height;
    auto* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        height[children[i]] = i;

    struct Placed {
        int height;
        std::size_t listed;
        xcb_window_t client;
    };
    std::vector<Placed> placed;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        auto found = height.find(frames[i]);
        if (found != height.end())
            placed.push_back({ found->second, i, clients[i] });
    }
    // Clients that share a frame keep the order they were listed in.
    std::sort(placed.begin(), placed.end(),
        [](const Placed& a, const Placed& b) { return a.height != b.height ? a.height < b.height : a.listed < b.listed; });
    std::vector<xcb_window_t> stacked;
    for (const auto& p : placed)
        stacked.push_back(p.client);
    return stacked;
}

} // namespace platform::x11
