// The X server's keymap (XQueryKeymap) through the framework's own display connection. The framework's key state
// follows the events it has read, and the server's auto-repeat releases a held key before each repeated press.
// Built outside the unity batches: the framework declares its X11 layer only for files that ask for the X headers
// before its first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/KeyStateProbe.h"

#if JUCE_LINUX
namespace
{
// The keysym a framework key code stands for, mapped as the framework's X11 layer maps it.
KeySym keysymOfKeyCode(int keyCode)
{
    constexpr int extendedKeyModifier = 0x10000000;
    if ((keyCode & extendedKeyModifier) != 0)
        return static_cast<KeySym>(0xff00 | (keyCode & 0xff));
    for (const KeySym control : {XK_Tab, XK_Return, XK_Escape, XK_BackSpace})
        if (static_cast<KeySym>(keyCode) == (control & 0xff))
            return control;
    return static_cast<KeySym>(keyCode);
}

class X11KeyStateProbe final : public vorl::KeyStateProbe
{
  public:
    bool isKeyDown(int keyCode) const override
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
        if (display == nullptr || queryKeymap == nullptr)
            return juce::KeyPress::isKeyCurrentlyDown(keyCode);
        char keys[32] = {};
        KeyCode code = 0;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            code = juce::X11Symbols::getInstance()->xKeysymToKeycode(display, keysymOfKeyCode(keyCode));
            if (code == 0)
                return false;
            queryKeymap(display, keys);
        }
        return (static_cast<unsigned char>(keys[code >> 3]) & (1u << (code & 7))) != 0;
    }

  private:
    using QueryKeymap = int (*)(::Display*, char*);
    // The library the framework has loaded already: the same instance, and one more reference to it.
    juce::DynamicLibrary x11{"libX11.so.6"};
    QueryKeymap queryKeymap = reinterpret_cast<QueryKeymap>(x11.getFunction("XQueryKeymap"));
};
} // namespace

std::unique_ptr<vorl::KeyStateProbe> vorl::makeSystemKeyStateProbe()
{
    return std::make_unique<X11KeyStateProbe>();
}
#endif
