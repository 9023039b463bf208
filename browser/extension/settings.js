// The extension's settings: their defaults, their checks and their place
// in storage.local. The pure parts are loaded by Node's tests as well.
"use strict";

const kMiB = 1024 * 1024;

// Capture of the browser's own downloads is off until the user turns it
// on; then downloads under 1 MiB stay with the browser; an empty folder
// lets Hopvane choose (its Outfolder, else the user's download folder).
const DEFAULT_SETTINGS = Object.freeze({ capture: false, minSizeBytes: kMiB, folder: "" });

// Stored values as the rest of the extension may trust them: a missing or
// damaged value takes its default.
function normalizeSettings(stored) {
    const s = stored || {};
    const size = Number(s.minSizeBytes);
    return {
        capture: s.capture === true,
        minSizeBytes: Number.isFinite(size) && size >= 0 ? Math.round(size) : DEFAULT_SETTINGS.minSizeBytes,
        folder: typeof s.folder === "string" ? s.folder.trim() : DEFAULT_SETTINGS.folder,
    };
}

// What is wrong with a folder typed on the options page, or "" when it may
// be saved. The host runs in a folder of the browser's choosing, so only
// an absolute path means what the user sees.
function folderProblem(text) {
    const folder = text.trim();
    if (folder === "") return "";
    if (!folder.startsWith("/")) return "The folder must be an absolute path, starting with /.";
    if (/[\r\n\0]/.test(folder)) return "The folder must not hold a line break.";
    return "";
}

// The threshold typed in MiB as bytes, or null when it is no number >= 0.
function mibToBytes(text) {
    const trimmed = String(text).trim();
    if (trimmed === "") return null;
    const mib = Number(trimmed);
    return Number.isFinite(mib) && mib >= 0 ? Math.round(mib * kMiB) : null;
}

function bytesToMib(bytes) {
    return Math.round((bytes / kMiB) * 1000) / 1000;
}

async function loadSettings(api) {
    return normalizeSettings(await api.storage.local.get(DEFAULT_SETTINGS));
}

async function saveSettings(api, settings) {
    await api.storage.local.set(normalizeSettings(settings));
}

if (typeof module === "object" && module.exports) {
    module.exports = { DEFAULT_SETTINGS, normalizeSettings, folderProblem, mibToBytes, bytesToMib };
}
