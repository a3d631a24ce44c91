#pragma once

// How the editor's toasts are asked for: named here, below the editor, so that sessions and presets can ask
// for them without the editor's headers.

namespace vorl
{
// How an action that a toast reports ended.
enum class ActionOutcome
{
    succeeded,
    failed,
};

// Whether an action toast throws particles.
enum class ToastBurst
{
    particles,
    none,
};

// A message toast's colouring.
enum class ToastTone
{
    info,
    error,
};
} // namespace vorl
