#pragma once

// Ends a desktop session with its maker, however the maker ends: the
// processes started with mark() in their environment, and everything they
// start, are SIGKILLed, and the session's folders removed, when the object
// goes, and also when the test is killed before it could run a destructor
// (ctest's timeout sends SIGKILL). A process of its own, the reaper
// (session_reaper.cpp), waits for that beside the test.

#include "helpers/PipedProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace helpers {

class SessionReaper {
public:
    // `folders` are removed once the session's processes have gone.
    explicit SessionReaper(std::vector<std::string> folders = {});
    ~SessionReaper();
    SessionReaper(const SessionReaper&) = delete;
    SessionReaper& operator=(const SessionReaper&) = delete;

    // NAME=value, for the environment of every process of the session.
    const std::string& mark() const { return _mark; }
    // Ends every process of the session now and waits until they are gone;
    // the folders stay.
    void endProcesses() const;
    // Processes of the session that the caller is about to end itself: the
    // lock files of X servers among them are removed at the end too, even
    // when the caller is killed before it could remove them.
    void endingThemselves(const std::vector<pid_t>& processes) const;

private:
    std::string _mark;
    std::unique_ptr<PipedProcess> _reaper;
};

} // namespace helpers
