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
        cell.textContent = "not measured";
        return;
      }
      const input = document.createElement("input");
      input.type = "number";
      input.min = lowest;
      input.max = highest;
      input.step = step;
      input.id = `level-${ear}-${hz}`;
      input.setAttribute("aria-label", `${earNames[ear]}, ${hz} Hz, dB HL`);
      input.addEventListener("input", () => {
        // The server judges the level by the profile's limits and says what it makes of it.
        const value = input.valueAsNumber;
        const valid = Number.isFinite(value);
        input.setAttribute("aria-invalid", String(!valid));
        if (!valid) {
          warn(`${earNames[ear]} at ${hz} Hz: enter a level in dB HL.`);
          return;
        }
        warn("");
        setLevel(ear, i, value, input);
      });
      cell.appendChild(input);
    });
  }
}

function showLevels(except) {
  for (const ear of ["right", "left"])
    for (let i = 0; i < carried; i++) {
      const input = $(`level-${ear}-${frequencies[i]}`);
      if (input !== except) {
        input.value = model[ear][i];
        input.setAttribute("aria-invalid", "false");
      }
    }
}

function setLevel(ear, index, value, fromInput) {
  if (model[ear][index] === value && !fromInput) return;
  model[ear][index] = value;
  showLevels(fromInput);
  audiogram.setData(audiogramData());
  requestFit();
}
