// The options page: capture on or off, the size under which the browser
// keeps a download, Hopvane's folder, and a check of the connection.
// Every change is saved at once.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const kAllSites = { origins: ["<all_urls>"] };

const field = (id) => document.getElementById(id);

function say(text, isError) {
    const status = field("status");
    status.textContent = text;
    status.className = isError ? "error" : "";
}

async function show() {
    const settings = await loadSettings(api);
    field("capture").checked = settings.capture;
    field("minSizeMiB").value = String(bytesToMib(settings.minSizeBytes));
    field("folder").value = settings.folder;
    // Firefox may install without the host permission the cookies need.
    field("permission").hidden = await api.permissions.contains(kAllSites);
}

async function save() {
    const minSizeBytes = mibToBytes(field("minSizeMiB").value);
    if (minSizeBytes === null) return say("The size must be a number of MiB, 0 or more.", true);
    const problem = folderProblem(field("folder").value);
    if (problem) return say(problem, true);
    await saveSettings(api, {
        capture: field("capture").checked,
        minSizeBytes,
        folder: field("folder").value,
    });
    say("Saved.", false);
}

async function ping() {
    const out = field("pingResult");
    out.textContent = "Asking\u2026";
    const answer = await askHost(api, { ping: true });
    out.textContent = answer.ok
        ? `Hopvane ${answer.version || ""} answers.`
        : `No connection: ${answer.error}`;
    out.className = answer.ok ? "" : "error";
}

for (const id of ["capture", "minSizeMiB", "folder"]) field(id).addEventListener("change", save);
field("ping").addEventListener("click", ping);
field("grant").addEventListener("click", async () => {
    if (await api.permissions.request(kAllSites)) field("permission").hidden = true;
});
show().then(() => document.body.setAttribute("data-ready", "1"));
