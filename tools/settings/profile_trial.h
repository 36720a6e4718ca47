#pragma once
#include <optional>
#include <string>
#include <vector>

// A profile tried on the running effect before it is saved. While it is tried the installed
// profile file holds it, and the saved file's bytes (or that there was none) are kept in memory
// and in a record file outside the folder the effect watches, written before the first tried
// byte, so that the saved profile comes back byte for byte: when the trial ends, when the program
// stops, or at its next start after it crashed. Not thread-safe: the caller holds one lock
// around every call.
class ProfileTrial {
  public:
    // record: the record file's path (UTF-8), outside the folder the effect watches.
    explicit ProfileTrial(std::string record);

    // Where velomar ui keeps its record: beside the effect's folder.
    static std::string defaultRecord();

    bool active() const { return isActive; }
    // The saved profile's bytes while a profile is tried; none when there was no file.
    const std::optional<std::string>& saved() const { return savedBytes; }

    // Writes text as the installed profile. The first call records the saved file first (after
    // putting back what a crashed run left). A text the file holds from the last call is not
    // written again. Returns whether the file was written. Throws ToolFailure when the saved
    // file cannot be read, another running program is trying a profile, or the record or the
    // profile cannot be written.
    bool apply(const std::string& text);

    enum class Ending { nothingTried, putBack, changedElsewhere };
    // Ends the trial: the saved bytes back (the file removed when there was none) if the
    // installed file still holds what was tried; a file someone else wrote meanwhile is left as
    // it is. The record is removed. Throws ToolFailure when the file cannot be put back (the
    // trial goes on then).
    Ending putBack();

    // The tried profile was saved: ends the trial, then keeps a saved file that velomar did not
    // write as NAME.bak as Save does. Returns the backup's path, or "". Throws ToolFailure when
    // the backup cannot be written (the trial has ended all the same).
    std::string kept();

    // A record left by a run that ended without putting its profile back (it crashed, or was
    // killed): put back as putBack() does. nothingTried when there is none, or when the run that
    // wrote it still runs. A record that cannot be read is removed and the profile left.
    Ending recoverEarlier();

  private:
    struct Record;
    void writeRecord() const;
    void removeRecord() const;
    Ending putBackFrom(const std::optional<std::string>& saved,
                       const std::vector<std::string>& tried);

    std::string record;
    bool isActive = false;
    std::optional<std::string> savedBytes;
    std::vector<std::string> tried;  // the last two texts written, the newest last
};
