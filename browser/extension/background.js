// The extension's background: the context-menu entry and the capture of the
// browser's own downloads. Chromium runs this file as its service worker,
// which loads the helpers here; Firefox's manifest lists them before it.
"use strict";

if (typeof importScripts === "function") importScripts("capture.js", "settings.js", "handover.js");

const api = globalThis.browser ?? globalThis.chrome;
const kMenuId = "hopvane-download";

// Menu entries outlive the background's restarts; made afresh on install
// and update only, so they never exist twice.
api.runtime.onInstalled.addListener(async () => {
    await api.contextMenus.removeAll();
    api.contextMenus.create({
        id: kMenuId,
        title: "Download with Hopvane",
        contexts: ["link", "image", "audio", "video", "page"],
    });
});

// The menu entry's click: `info` and `tab` as contextMenus.onClicked gives
// them. Resolves to the hand-over's {ok, error}.
async function downloadFromMenu(info, tab) {
    if (info.menuItemId !== kMenuId) return { ok: false, error: "not Hopvane's menu entry" };
    const { url, referrer } = menuTarget(info);
    return sendJob(api, { url, referrer, storeId: tab && tab.cookieStoreId }, await loadSettings(api));
}

api.contextMenus.onClicked.addListener(downloadFromMenu);

// A download the browser starts is handed over while it goes on. In the
// Chromium family it cannot complete before its file name is settled, so
// the capture runs in onDeterminingFilename; Firefox has no such event and
// learns the size only after onCreated. It is not paused there: Firefox
// cannot resume a download from a server that ignores ranges, so a refused
// one would be lost. Taken in by Hopvane, the browser's download is
// cancelled (or its file removed, had it ended meanwhile) and leaves the
// list; refused, it simply goes on. Nothing is started again, so nothing
// comes back here to be handed over twice.
async function captureDownload(item, settings) {
    if (!captureDecision(item, settings).handOver) return false;
    const job = {
        url: item.url,
        referrer: item.referrer,
        filename: suggestedName(item.filename),
        storeId: item.cookieStoreId,
    };
    const result = await sendJob(api, job, settings);
    if (!result.ok) return false;
    await dropBrowserCopy(item.id);
    return true;
}

async function dropBrowserCopy(id) {
    try {
        const [now] = await api.downloads.search({ id });
        // A fast body may have ended while the host was asked.
        if (now && now.state === "complete") await api.downloads.removeFile(id);
        else await api.downloads.cancel(id);
        await api.downloads.erase({ id });
    } catch (e) {
        console.warn("Hopvane: the browser's download", id, "not removed:", e);
    }
}

// Firefox tells a download's size only once its first bytes have come in,
// which is after onCreated; so the item is looked at again for a moment
// until its size is known or it has ended (a small file soon has). Past
// that moment the size counts as unknown. Resolves to the latest item, or
// null when it is gone.
const kSizeWaitMs = 2000;
const kSizePollMs = 50;
async function withKnownSize(item) {
    for (let waited = 0; waited < kSizeWaitMs; waited += kSizePollMs) {
        if (announcedSize(item) >= 0 || item.state !== "in_progress") break;
        await new Promise((resolve) => setTimeout(resolve, kSizePollMs));
        [item] = await api.downloads.search({ id: item.id });
        if (!item) return null;
    }
    return item;
}

if (api.downloads.onDeterminingFilename) {
    api.downloads.onDeterminingFilename.addListener((item, suggest) => {
        // A download the browser keeps gets its own name; one handed over
        // is cancelled and needs none.
        loadSettings(api)
            .then((settings) => captureDownload(item, settings))
            .then(
                (handedOver) => handedOver || suggest(),
                () => suggest(),
            );
        return true;
    });
} else {
    api.downloads.onCreated.addListener(async (created) => {
        const settings = await loadSettings(api);
        if (!captureDecision(created, settings).handOver) return;
        const item = await withKnownSize(created);
        if (item) await captureDownload(item, settings);
    });
}

api.action.onClicked.addListener(() => api.runtime.openOptionsPage());
