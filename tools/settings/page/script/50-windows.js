// Windows: devices and status.

function showWindows(windows) {
  const area = $("devices");
  area.textContent = "";
  if (windows.devices.length === 0) {
    const p = document.createElement("p");
    p.textContent = "This computer has no playback devices.";
    area.append(p);
  }
  const list = document.createElement("ul");
  list.className = "devices";
  for (const device of windows.devices) {
    const item = document.createElement("li");
    const label = document.createElement("label");
    const toggle = document.createElement("input");
    toggle.type = "checkbox";
    toggle.setAttribute("role", "switch");
    toggle.checked = device.attached;
    toggle.dataset.id = device.id;
    toggle.addEventListener("change", () => changeAttachment(device, toggle));
    label.append(toggle, " Velomar on " + (device.name || device.id));
    const facts = [device.state];
    if (!device.active) facts.push("the switch applies when it is used again");
    if (device.default) facts.push("default");
    if (device.attachmentLost)
      facts.push("attachment lost: Windows or the driver replaced the effect; switch it on again");
    if (device.enhancementsDisabled)
      facts.push(device.attached
        ? "enhancements off: the effect does not run; switch it off and on again"
        : "enhancements off");
    const note = document.createElement("span");
    note.className = "note";
    note.textContent = " (" + facts.join(", ") + ")";
    item.append(label, note);
    // What the device has now, and what switching Velomar on would switch off or on.
    const effect = document.createElement("div");
    effect.className = "note";
    effect.textContent = "Effect now: " + device.effect +
      (device.attachChanges.length ? ". Switching on: " + device.attachChanges.join("; ") : "");
    item.append(effect);
    list.append(item);
  }
  area.append(list);
  const later = document.createElement("p");
  later.className = "note";
  later.id = "new-devices";
  later.textContent = "A device never connected to this PC before (new headphones, a new " +
    "Bluetooth speaker) gets a new entry in Windows with its driver's settings and without " +
    "Velomar. It appears here, switched off: switch it on.";
  area.append(later);
  const lines = $("status-lines");
  lines.textContent = "";
  for (const line of windows.status.lines) {
    const li = document.createElement("li");
    li.textContent = line;
    lines.append(li);
  }
}

async function changeAttachment(device, toggle) {
  const attach = toggle.checked;
  $("devices-result").textContent = (attach ? "Attaching to " : "Detaching from ") + (device.name || device.id) + " \u2026";
  try {
    const reply = await call("POST", "/api/attachment", { id: device.id, attach });
    showMessage($("devices-result"), reply.message, reply.details);
    $("elevate-area").hidden = !reply.elevationNeeded;
    showWindows(reply.windows);
  } catch (error) {
    toggle.checked = !attach;
    showMessage($("devices-result"), (attach ? "Attaching" : "Detaching") + " failed: " + error.message, error.details);
    $("elevate-area").hidden = !error.elevationNeeded;
  }
}

async function elevate() {
  try {
    const reply = await call("POST", "/api/elevate", {});
    showMessage($("devices-result"), reply.message, reply.details);
  } catch (error) {
    showMessage($("devices-result"), "Could not open the page as administrator: " + error.message, error.details);
  }
}
