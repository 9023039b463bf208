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

// A download the browser starts is held while the host is asked: in the
// Chromium family it cannot complete before its file name is settled, so
// the capture waits in onDeterminingFilename; Firefox, which has no such
// event, pauses it from onCreated. Taken in by Hopvane, it is cancelled
// and leaves the browser's list; refused, it goes on in the browser.
// Nothing is started again, so nothing comes back here to be handed over
// twice.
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
        // A small body may have ended before the pause took hold.
        if (now && now.state === "complete") await api.downloads.removeFile(id);
        else await api.downloads.cancel(id);
        await api.downloads.erase({ id });
    } catch (e) {
        console.warn("Hopvane: the browser's download", id, "not removed:", e);
    }
}

if (api.downloads.onDeterminingFilename) {
    api.downloads.onDeterminingFilename.addListener((item, suggest) => {
        // A download the browser keeps gets its own name; one handed over
        // is cancelled and needs none.
        loadSettings(api)
            .then((settings) => captureDownload(item, settings))
            .then((handedOver) => handedOver || suggest(), () => suggest());
        return true;
    });
} else {
    api.downloads.onCreated.addListener(async (item) => {
        const settings = await loadSettings(api);
        if (!captureDecision(item, settings).handOver) return;
        const paused = await api.downloads.pause(item.id).then(() => true, () => false);
        if (!(await captureDownload(item, settings)) && paused) await api.downloads.resume(item.id).catch(() => {});
    });
}

api.action.onClicked.addListener(() => api.runtime.openOptionsPage());
