#pragma once

// Whether a key is physically down at this moment, asked of the window system rather than built from the key
// events delivered so far: X11's auto-repeat sends a release before each repeated press, and a state built
// from events sees a held key go up between the two. Message thread.

#include <memory>

namespace vorl
{
class KeyStateProbe
{
  public:
    virtual ~KeyStateProbe() = default;
    // keyCode: a juce::KeyPress key code.
    virtual bool isKeyDown(int keyCode) const = 0;
};

// The platform's probe: the X server's keymap on Linux, the framework's key state elsewhere.
std::unique_ptr<KeyStateProbe> makeSystemKeyStateProbe();
} // namespace vorl
