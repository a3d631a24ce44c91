#pragma once

// The message toast: one line or two under the header, for a few seconds. It spans the editor and takes no
// clicks; a change repaints its box alone. Message thread.

#include "state/EditorToasts.h"

#include <juce_gui_basics/juce_gui_basics.h>

class VORLEditor;

namespace vorl
{
class MessageToast final : public juce::Component
{
  public:
    explicit MessageToast(VORLEditor& editor);

    void show(const juce::String& text, ToastTone tone, double expirySeconds);
    void hide();
    // Hides the toast once its time is up.
    void expire(double nowSeconds);

    juce::Rectangle<int> getBoxBounds() const;
    juce::String getMessage() const { return visible ? message : juce::String(); }
    bool isError() const { return tone == ToastTone::error; }
    double getExpirySeconds() const { return expirySeconds; }

    void paint(juce::Graphics& g) override;

  private:
    VORLEditor& editor;
    juce::String message;
    ToastTone tone = ToastTone::info;
    double expirySeconds = 0.0;
    bool visible = false;
};
} // namespace vorl
