/*
 * Supplies a page script that catches plain left clicks on links and posts an openExternalUrl
 * message to the native side. It acts on links with target _blank or clicked with Ctrl or Shift,
 * and just for the listed schemes; other clicks keep their normal course.
 */
#include "shell/link_interception.h"

namespace tallix::shell {

const std::string& linkInterceptionScript() {
  // The window property is defined read-only, so a second injection returns early and one click is
  // not sent twice. The listener sits on the document and respects defaultPrevented, so a page
  // handler that cancelled the click wins.
  static const std::string script = R"JS((function () {
  'use strict';
  if (window.__tallixLinksIntercepted) return;
  Object.defineProperty(window, '__tallixLinksIntercepted', { value: true });
  var outside = ['http:', 'https:', 'mailto:', 'tel:'];

  function nearestAnchor(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.nodeType === 1 && node.localName === 'a' && typeof node.href === 'string') return node;
    }
    return null;
  }

  function openOutside(url) {
    try {
      var handler = window.webkit.messageHandlers.tallix;
      var sent = handler.postMessage(JSON.stringify({ id: 0, cmd: 'openExternalUrl', args: { url: url } }));
      if (sent && typeof sent.catch === 'function') sent.catch(function () {});
    } catch (e) {}
  }

  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var anchor = nearestAnchor(event);
    if (!anchor || !anchor.hasAttribute('href') || !anchor.href) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    var scheme;
    try { scheme = new URL(anchor.href).protocol; } catch (e) { return; }
    if (outside.indexOf(scheme) < 0) return;
    event.preventDefault();
    openOutside(anchor.href);
  });
})();
)JS";
  return script;
}

}  // namespace tallix::shell
