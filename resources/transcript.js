// The transcript page's script: adds the fragments the application renders.
// The application passes every argument as JSON data. The fragments are
// already escaped; as a second line of defence each one is parsed inert
// (a template element runs nothing) and cleaned to the tags and attributes a
// message style uses before it joins the page.
"use strict";

(function () {
  const allowedTags = new Set(["DIV", "SPAN", "P", "A", "IMG", "BR", "BDI", "B", "I", "EM", "STRONG", "SMALL"]);
  const allowedAttributes = new Set(["class", "href", "src", "alt", "width", "height", "title", "id"]);
  const linkSchemes = ["http:", "https:", "mailto:"];

  function allowedUrl(name, value) {
    const v = value.trim().toLowerCase();
    if (name === "href") return linkSchemes.some(function (s) { return v.startsWith(s); });
    if (name === "src") return v === "" || v.startsWith("velto-res://");
    return true;
  }

  function clean(root) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_COMMENT);
    const drop = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeType !== Node.ELEMENT_NODE || !allowedTags.has(node.tagName)) {
        drop.push(node);
        continue;
      }
      for (const attribute of Array.from(node.attributes)) {
        const name = attribute.name.toLowerCase();
        if (!allowedAttributes.has(name) || !allowedUrl(name, attribute.value)) node.removeAttribute(attribute.name);
      }
    }
    for (const node of drop) node.remove();
    return root;
  }

  function fragment(html) {
    const holder = document.createElement("template");
    holder.innerHTML = String(html);
    return clean(holder.content);
  }

  function atBottom() {
    const page = document.scrollingElement || document.documentElement;
    return page.scrollHeight - page.scrollTop - page.clientHeight < 40;
  }

  function scrollToBottom() {
    const page = document.scrollingElement || document.documentElement;
    page.scrollTop = page.scrollHeight;
  }

  // A chat's page keeps its newest entries only (configureTranscript gives
  // the bound; none: every entry stays). An entry is what one call added,
  // with its place in the chat's history (or null); entries that go are in
  // the history, and when the user scrolls to the top the page asks for the
  // ones before its oldest (a console line the view listens for). While the
  // user reads further up, twice the bound stay, so the page does not move
  // under them.
  let maxEntries = 0;
  const entries = [];  // { nodes, point }, oldest first
  let trimmed = false;  // entries older than the first were removed
  let lastRemovedPoint = null;
  let asking = false;

  function contentsElement() {
    return document.getElementById("contents");
  }

  function removeOldest() {
    const entry = entries.shift();
    for (const node of entry.nodes) node.remove();
    lastRemovedPoint = entry.point;
    trimmed = true;
  }

  function trim(limit) {
    if (maxEntries <= 0 || entries.length <= limit) return;
    while (entries.length > limit) removeOldest();
    // Entries shown at the same place as a removed one: the history before
    // that place may hold them too, so they go with it (within reason)
    // rather than come back twice.
    while (entries.length > limit / 2 && entries[0].point !== null && entries[0].point === lastRemovedPoint) {
      removeOldest();
    }
  }

  function canAskOlder() {
    if (!trimmed || asking || entries.length === 0 || entries.length >= 2 * maxEntries) return false;
    const point = entries[0].point;
    return point !== null && point !== lastRemovedPoint;
  }

  function atTop() {
    const page = document.scrollingElement || document.documentElement;
    return page.scrollTop < 40;
  }

  function maybeAskOlder() {
    if (!canAskOlder() || !atTop()) return;
    asking = true;
    console.info("velto:older " + entries[0].point);
  }

  // Whether to follow the end is read once per batch of calls, before the
  // first of them, and the scroll done after the last: reading the page's
  // height after every message would lay the page out for each one.
  let follow = null;

  function append(html, scroll, point) {
    const contents = contentsElement();
    if (!contents) return;
    if (scroll && follow === null) {
      follow = atBottom();
      setTimeout(function () {
        if (follow) scrollToBottom();
        follow = null;
      }, 0);
    }
    const parsed = fragment(html);
    const nodes = Array.from(parsed.childNodes);
    contents.appendChild(parsed);
    for (const node of nodes) {
      if (node.nodeType === Node.ELEMENT_NODE && node.matches(".entry.pending")) showPending(node);
    }
    entries.push({ nodes: nodes, point: typeof point === "string" && point !== "" ? point : null });
    trim(follow === false ? 2 * maxEntries : maxEntries);
  }

  // The user's own message until its send is answered: dimmed, with its
  // status in words. Styles are set through the element (the page's policy
  // allows no style sheet but the message style's).
  function showPending(entry) {
    entry.style.opacity = "0.55";
    const status = statusOf(entry);
    if (status) placeStatus(entry, status);
  }

  // Under the message, on the side the style puts the user's messages.
  function placeStatus(entry, status) {
    const message = entry.firstElementChild;
    const reversed = message && message !== status && getComputedStyle(message).flexDirection === "row-reverse";
    status.style.display = "block";
    status.style.textAlign = reversed ? "right" : "left";
    status.style.fontSize = "11px";
  }

  function statusOf(entry) {
    let status = null;
    for (const child of entry.children) {
      if (child.classList.contains("entry-status")) status = child;
    }
    return status;
  }

  // The send's answer for the entry `id`: "sent" clears the mark; "unsent"
  // replaces it with the not-sent mark and its words `text`. An entry no
  // longer on the page (trimmed, or the page loaded again) is left alone.
  window.markEntry = function (id, state, text) {
    const entry = document.getElementById("entry-" + String(id));
    if (!entry || !entry.classList.contains("entry")) return;
    entry.classList.remove("pending");
    entry.style.opacity = "";
    let status = statusOf(entry);
    if (state === "unsent") {
      entry.classList.add("unsent");
      if (!status) {
        status = document.createElement("span");
        status.className = "entry-status";
        entry.appendChild(status);
      }
      status.textContent = String(text);
      status.style.color = "#a51d2d";
      placeStatus(entry, status);
    } else if (status) {
      status.remove();
    }
  };

  window.appendMessage = append;
  // The styles' "next" templates are whole entries of their own.
  window.appendConsecutiveMessage = append;

  window.configureTranscript = function (limit) {
    maxEntries = Math.max(0, Number(limit) | 0);
    trim(maxEntries);
  };

  // Older entries (oldest first) with their places, above the oldest shown;
  // `more` false: the history has nothing before them.
  window.prependMessages = function (htmls, points, more) {
    asking = false;
    lastRemovedPoint = null;
    const contents = contentsElement();
    if (!contents) return;
    const page = document.scrollingElement || document.documentElement;
    const height = page.scrollHeight;
    let first = null;
    for (const entry of entries) {
      if (entry.nodes.length > 0 && entry.nodes[0].parentNode === contents) {
        first = entry.nodes[0];
        break;
      }
    }
    const added = [];
    for (let i = 0; i < htmls.length; ++i) {
      const parsed = fragment(htmls[i]);
      const nodes = Array.from(parsed.childNodes);
      contents.insertBefore(parsed, first);
      const point = points[i];
      added.push({ nodes: nodes, point: typeof point === "string" && point !== "" ? point : null });
    }
    entries.unshift.apply(entries, added);
    if (!more) trimmed = false;
    // What the user was reading stays where it was.
    page.scrollTop += page.scrollHeight - height;
    setTimeout(maybeAskOlder, 0);
  };

  // Every entry goes (the newest waiting ones replace them); `point`: the
  // place of the newest that went.
  window.clearEntries = function (point) {
    while (entries.length > 0) removeOldest();
    if (typeof point === "string" && point !== "") lastRemovedPoint = point;
    trimmed = true;
    asking = false;
  };

  window.transcriptState = function () {
    return JSON.stringify({
      entries: entries.length,
      limit: maxEntries,
      trimmed: trimmed,
      asking: asking,
      oldest: entries.length > 0 ? entries[0].point : null,
    });
  };

  window.addEventListener(
    "scroll",
    function () {
      if (atTop()) maybeAskOlder();
      else if (atBottom()) trim(maxEntries);
    },
    { passive: true }
  );

  window.replaceAvatar = function (oldUrl, newUrl) {
    if (!String(newUrl).startsWith("velto-res://")) return;
    for (const img of document.querySelectorAll("img")) {
      if (img.getAttribute("src") === oldUrl) img.setAttribute("src", newUrl);
    }
  };

  window.scrollToBottom = scrollToBottom;
})();
