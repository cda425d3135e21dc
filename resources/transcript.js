// The transcript page's script: adds the fragments the application renders.
// The application passes every argument as JSON data. The fragments are
// already escaped; as a second line of defence each one is parsed inert
// (a template element runs nothing) and cleaned to the tags and attributes a
// message style uses before it joins the page.
"use strict";

(function () {
  const allowedTags = new Set(["DIV", "SPAN", "P", "A", "IMG", "BR", "B", "I", "EM", "STRONG", "SMALL"]);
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

  // Whether to follow the end is read once per batch of calls, before the
  // first of them, and the scroll done after the last: reading the page's
  // height after every message would lay the page out for each one.
  let follow = null;

  function append(html, scroll) {
    const contents = document.getElementById("contents");
    if (!contents) return;
    if (scroll && follow === null) {
      follow = atBottom();
      setTimeout(function () {
        if (follow) scrollToBottom();
        follow = null;
      }, 0);
    }
    contents.appendChild(fragment(html));
  }

  window.appendMessage = append;
  // The styles' "next" templates are whole entries of their own.
  window.appendConsecutiveMessage = append;

  window.replaceAvatar = function (oldUrl, newUrl) {
    if (!String(newUrl).startsWith("velto-res://")) return;
    for (const img of document.querySelectorAll("img")) {
      if (img.getAttribute("src") === oldUrl) img.setAttribute("src", newUrl);
    }
  };

  window.scrollToBottom = scrollToBottom;
})();
