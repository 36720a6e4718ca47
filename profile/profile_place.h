#pragma once

// Where the listener profile lies: the effect's own path on drive C, used exactly as written,
// doubled separators included, and the folder it watches. A drive C folder of the platform
// (wine's drive_c, the stand-in's mapping) holds it at profileOnDrive.
inline constexpr char profileFolderPath[] = "C://ProgramData//Velomar Workspace//";
inline constexpr char profilePath[] = "C://ProgramData//Velomar Workspace//configuration.txt";
inline constexpr char profileFolderOnDrive[] = "ProgramData/Velomar Workspace";
inline constexpr char profileFileName[] = "configuration.txt";
