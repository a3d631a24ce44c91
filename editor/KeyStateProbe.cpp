// Platforms without a probe of their own ask the framework, whose key state answers for the window's keys.
#include "editor/KeyStateProbe.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if !JUCE_LINUX
namespace
{
class FrameworkKeyStateProbe final : public vorl::KeyStateProbe
{
  public:
    bool isKeyDown(int keyCode) const override { return juce::KeyPress::isKeyCurrentlyDown(keyCode); }
};
} // namespace

std::unique_ptr<vorl::KeyStateProbe> vorl::makeSystemKeyStateProbe()
{
    return std::make_unique<FrameworkKeyStateProbe>();
}
#endif
