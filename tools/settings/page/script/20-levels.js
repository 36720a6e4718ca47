// The table of levels.
function buildTable() {
  const body = $("levels-table").tBodies[0];
  for (const ear of ["right", "left"]) {
    const row = body.insertRow();
    row.className = ear;
    const head = document.createElement("th");
    head.scope = "row";
    head.innerHTML = `<span class="mark ${ear}">${ear === "right" ? "O" : "X"}</span> ${earNames[ear]}`;
    row.appendChild(head);
    frequencies.forEach((hz, i) => {
      const cell = row.insertCell();
      if (i >= carried) {
        cell.className = "not-measured";
        cell.textContent = "not used";
        return;
      }
      const input = document.createElement("input");
      input.type = "number";
      input.min = lowest;
      input.max = highest;
      input.step = step;
      input.id = `level-${ear}-${hz}`;
      input.setAttribute("aria-label", `${earNames[ear]}, ${hz} Hz, dB HL`);
      input.addEventListener("beforeinput", () => remember(input.id));
      input.addEventListener("input", fieldsChanged);
      cell.appendChild(input);
    });
  }
  // A field left, or stepped by its arrows, is done with: its news need not wait.
  $("main").addEventListener("change", (event) => {
    if (event.target.type === "number") sayFieldNews();
  });
}

// What is wrong with the fields, said politely once typing pauses: "-" on the way to "-5", or "7"
// on the way to "70" years, is no news. The list beside the table shows it at once.
const newsPause = 1000; // ms
let newsTimer = 0;
let fieldNews = "";
function fieldNewsSoon() {
  clearTimeout(newsTimer);
  newsTimer = setTimeout(sayFieldNews, newsPause);
}
function sayFieldNews() {
  clearTimeout(newsTimer);
  const shown = shownProblems();
  // "Age: age -3 is ..." says the age twice.
  const said = (p) => (p.words.startsWith(p.where.toLowerCase()) ? p.words[0].toUpperCase() + p.words.slice(1)
    : `${p.where}: ${p.words}`);
  const text = shown.length
    ? shown.map(([, p]) => `${said(p)}${p.verdict === "warned" ? "; saved only if you confirm" : ""}.`).join(" ")
    : fieldNews ? "Every field is usable now." : "";
  if (text === fieldNews) return;
  fieldNews = text;
  $("field-news").textContent = text;
}

// Writes a profile into the fields, as when the page opens or Reset is pressed.
function showProfile(p) {
  if (p.form === "audiogram") {
    for (const { ear, i, input } of levelInputs()) input.value = String(p[ear][i]);
  } else if (p.form === "age") {
    $("age").value = String(p.age);
  }
  if (p.form === "audiogram" || p.form === "age") model.form = p.form;
}

// Undo, Redo, Reset, the "not saved" marker.
const undoStack = [];
const redoStack = [];
let redoBase = ""; // the fields as the last Undo or Redo left them: an edit since clears Redo
let lastRemembered = { id: "", at: 0 };
const snapshot = () => JSON.stringify({
  form: model.form, age: $("age").value,
  fields: levelInputs().map(({ input }) => input.value),
});
// Keeps the fields as they are before an edit; the keystrokes of one field in a row are one step.
function remember(id) {
  const now = Date.now();
  if (id && id === lastRemembered.id && now - lastRemembered.at < 1500) { lastRemembered.at = now; return; }
  lastRemembered = { id, at: now };
  const shot = snapshot();
  if (undoStack[undoStack.length - 1] !== shot) undoStack.push(shot);
  $("undo-button").disabled = false;
}
function restore(shot) {
  const s = JSON.parse(shot);
  model.form = s.form;
  $("age").value = s.age;
  levelInputs().forEach(({ input }, k) => { input.value = s.fields[k]; });
  showForm();
  fieldsChanged();
}
function undo() {
  if (undoStack.length === 0) return;
  lastRemembered = { id: "", at: 0 };
  if (snapshot() !== redoBase) redoStack.length = 0;
  redoStack.push(snapshot());
  redoBase = undoStack.pop();
  restore(redoBase);
  $("undo-button").disabled = undoStack.length === 0;
  say("Undone.");
}
function redo() {
  if (redoStack.length === 0 || snapshot() !== redoBase) return;
  lastRemembered = { id: "", at: 0 };
  undoStack.push(snapshot());
  redoBase = redoStack.pop();
  restore(redoBase);
  $("undo-button").disabled = false;
  say("Redone.");
}
function resetToSaved() {
  remember("");
  lastRemembered = { id: "", at: 0 };
  showProfile(JSON.parse(savedProfile));
  showForm();
  fieldsChanged();
  say("Back to your saved profile.");
}
function markUnsaved() {
  const unsaved = refusedProblems().length > 0 || JSON.stringify(profile()) !== savedProfile;
  $("unsaved").hidden = !unsaved;
  $("reset-button").disabled = !unsaved || savedProfile === "" || JSON.parse(savedProfile).form === "none";
  if (redoStack.length > 0 && snapshot() !== redoBase) redoStack.length = 0;
  $("redo-button").disabled = redoStack.length === 0;
  return unsaved;
}

// After any edit: the profile read from the fields again, the chart and fit of it, the marker.
function fieldsChanged() {
  readFields();
  audiogram.setData(audiogramData());
  $("save-result").textContent = "";
  $("save-confirm").hidden = true;
  markUnsaved();
  showSelection();
  fieldNewsSoon();
  requestFit();
  scheduleTry();
}

function setLevel(ear, index, value) {
  const input = $(`level-${ear}-${frequencies[index]}`);
  if (model[ear][index] === value && input.value === String(value)) return;
  input.value = String(value);
  fieldsChanged();
}

