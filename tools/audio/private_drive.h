#pragma once
#include <string>

// A drive C of the run's own: a temporary folder holding a copy of profileFile as the installed
// profile (as much of it as the effect can read), made the drive of this process
// (VELOMAR_DRIVE_C) until the object goes. Create it before the effect is locked and destroy it
// after the effect is released. The drive is locked by its process while it lives; a drive whose
// process was killed is removed by the next one made.
class PrivateDrive {
  public:
    // Throws ToolFailure (bad input) when the folder or the copy cannot be made.
    explicit PrivateDrive(const std::string& profileFile);
    ~PrivateDrive();  // restores the earlier drive setting and removes the folder
    PrivateDrive(const PrivateDrive&) = delete;
    PrivateDrive& operator=(const PrivateDrive&) = delete;

  private:
    std::string folder;
    std::string earlierDrive;
    bool hadEarlierDrive = false;
    int lock = -1;  // the owner lock's descriptor
};
