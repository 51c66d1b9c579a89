#pragma once

#include "RenderOptions.h"

#include <memory>

namespace veltrane::render
{
/** A file that is written beside its final place under a hidden temporary name and moved there
    only by commit(), so a failed or interrupted run never leaves a half-written file. The
    temporary file is opened at once, so an unwritable path is reported before any work. */
class PendingOutput
{
public:
    /** Throws RenderError (exitOutput) when the file cannot be written, or exists and
        `overwrite` is false, or exists read-only; `what` names it in the message ("output",
        "plot", "state file"). A missing folder is created, and removed again if the file
        is never committed. */
    PendingOutput (const juce::File& target, const juce::String& what, bool overwrite);
    ~PendingOutput();

    /** The stream into the temporary file, until taken or committed. */
    juce::FileOutputStream& stream();

    /** Hands the stream to an owner that closes it (an audio format writer); the temporary file
        must be complete once that owner is gone. */
    std::unique_ptr<juce::FileOutputStream> releaseStream();

    /** Closes the stream if still held and moves the file into place. Throws RenderError. */
    void commit();

    const juce::File& getTarget() const noexcept { return target; }

private:
    void removeCreatedFolders();

    juce::File target;
    juce::String what;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::FileOutputStream> output;
    int cleanupSlot = -1;
    juce::Array<juce::File> createdFolders; // innermost first
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (PendingOutput)
};

/** True when both names reach the same file on disk, through symbolic or hard links too.
    Names of files that do not exist yet are compared by their resolved folders. */
bool isSameFile (const juce::File& a, const juce::File& b);

/** Removes the temporary files of any PendingOutput still open when the process is interrupted
    (SIGINT, SIGTERM, SIGHUP), then exits with 128 + the signal number. */
void removePendingOutputsOnInterrupt();
} // namespace veltrane::render
