// Handing a job to Hopvane through native messaging, and showing the
// outcome on the toolbar button. Uses capture.js and settings.js.
"use strict";

const kOkColour = "#2e7d32";
const kFailColour = "#c62828";

// The Cookie header for `url` from the browser's cookie store (Firefox
// names a container's store), or "" when the browser lets us read none.
async function cookiesFor(api, url, storeId) {
    try {
        return cookieHeader(await api.cookies.getAll(storeId ? { url, storeId } : { url }));
    } catch (e) {
        console.warn("Hopvane: cookies of", url, "not readable:", e);
        return "";
    }
}

// Sends one message to the host; resolves to {ok, error} (the host's own
// answer with "version" for a ping), never rejects. A missing host, one
// that dies or one that answers nonsense each become a readable error.
async function askHost(api, message) {
    try {
        const answer = await api.runtime.sendNativeMessage(HOST_NAME, message);
        const fields = answer !== null && typeof answer === "object" ? answer : {};
        return Object.assign({}, fields, readAnswer(answer));
    } catch (e) {
        return { ok: false, error: (e && e.message) || String(e) };
    }
}

async function showResult(api, result) {
    try {
        await api.action.setBadgeBackgroundColor({ color: result.ok ? kOkColour : kFailColour });
        await api.action.setBadgeText({ text: result.ok ? "\u2713" : "\u2717" });
        await api.action.setTitle({ title: result.ok ? "Hopvane took the download in" : result.error });
    } catch (e) {
        console.warn("Hopvane: badge not updated:", e);
    }
}

// Collects the cookies of `url`, sends the job and shows the answer.
// Resolves to {ok, error}.
async function sendJob(api, { url, referrer, filename, storeId }, settings) {
    let result;
    if (!isHandOverScheme(url)) {
        result = { ok: false, error: "Hopvane downloads only http and https URLs" };
    } else {
        const cookies = await cookiesFor(api, url, storeId);
        result = await askHost(
            api,
            jobMessage({ url, referrer, cookies, filename, folder: settings.folder }),
        );
    }
    if (!result.ok) console.warn("Hopvane: not handed over:", url, result.error);
    await showResult(api, result);
    return result;
}
