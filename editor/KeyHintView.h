#pragma once

// The hold-to-confirm hint and the action toast on the editor: the ring sits in the footer's corner, its
// particles fly anywhere, so the view spans the editor and takes no clicks. Message thread.

#include "editor/KeyHintOverlay.h"

class VORLEditor;

namespace vorl
{
class KeyHintView final : public juce::Component
{
  public:
    explicit KeyHintView(VORLEditor& editor);

    KeyHintOverlay& getOverlay() { return overlay; }
    const KeyHintOverlay& getOverlay() const { return overlay; }

    void paint(juce::Graphics& g) override;
    void resized() override;

  private:
    VORLEditor& editor;
    KeyHintOverlay overlay;
};
} // namespace vorl
