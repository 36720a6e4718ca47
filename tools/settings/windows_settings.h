#pragma once
#include <nlohmann/json.hpp>

// What the settings page adds on Windows: the render endpoints with the effect's attachment on
// each, the facts of velomar status, attaching and detaching through the same code as velomar
// attach and detach, and a new run of the page with administrator rights.

// {"devices": [{"id","name","state","attached","attachmentLost","enhancementsDisabled",
// "default"}], "status": {"lines": [...], "facts": {as velomar status --json}, "working"},
// "elevated": bool}.
nlohmann::json windowsSettingsJson();

// body {"id": "{guid}", "attach": true|false}. Attaches or detaches that endpoint and applies the
// change as velomar attach does (the Windows Audio service restarted where there is one). Without
// administrator rights nothing changes and the answer says so:
// {"done": false, "elevationNeeded": true, "message"}. Otherwise {"done": true, "message"}.
// Unknown endpoints and ids that are not GUIDs are ApiError 400.
nlohmann::json changeAttachment(const nlohmann::json& body);

// Starts this program again as "velomar ui" with administrator rights (Windows asks the user
// first). {"started": bool, "message"}.
nlohmann::json relaunchElevated();
