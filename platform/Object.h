#pragma once

namespace platform {

// Root of the launcher's object classes. Objects have identity: they are
// owned in one place and referred to elsewhere, never copied.
class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

protected:
    Object() = default;
};

} // namespace platform
