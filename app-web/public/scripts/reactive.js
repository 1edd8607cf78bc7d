// Keeps the page's live components current over a WebSocket to "ws".
// Containers are marked "component-<name>", buttons "event-<name>".
(function () {
  "use strict";

  var socket = null;
  var retryDelay = 500;
  var maxRetryDelay = 10000;
  var hadConnection = false;
  // The server's close code for a socket it closed to make room for others
  // (webSocketClosedForRoom): the page then waits for a click or a reload.
  var closedForRoom = 4001;
  var waitingForPerson = false;

  function showClosedForRoom() {
    var notice = document.createElement("div");
    notice.className = "connection-closed";
    notice.setAttribute("role", "alert");
    notice.textContent = "This page no longer gets updates: the server closed its connection to make room " +
      "for other connections. Click anywhere or reload the page to connect again.";
    document.body.insertBefore(notice, document.body.firstChild);
  }

  function socketURL() {
    var url = new URL("ws", document.baseURI);
    url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
    return url.href;
  }

  function componentNames() {
    var names = [];
    document.querySelectorAll("[class*='component-']").forEach(function (element) {
      element.classList.forEach(function (name) {
        if (name.indexOf("component-") === 0) {
          var component = name.substring("component-".length);
          if (names.indexOf(component) < 0)
            names.push(component);
        }
      });
    });
    return names;
  }

  function send(command, payload) {
    if (socket && socket.readyState === WebSocket.OPEN)
      socket.send(JSON.stringify({ command: command, payload: payload }));
  }

  function applyUpdate(update) {
    if (typeof update.component !== "string" || typeof update.content !== "string")
      return;
    document.querySelectorAll(".component-" + CSS.escape(update.component)).forEach(function (element) {
      element.innerHTML = update.content;
    });
  }

  function connect() {
    socket = new WebSocket(socketURL());
    socket.onopen = function () {
      // Nothing is sent on subscription: after a lost connection only a reload shows the current state.
      if (hadConnection) {
        window.location.reload();
        return;
      }
      hadConnection = true;
      retryDelay = 500;
      componentNames().forEach(function (name) { send("subscribe", name); });
    };
    socket.onmessage = function (event) {
      try {
        applyUpdate(JSON.parse(event.data));
      } catch (e) {
        console.error("Bad update", e);
      }
    };
    socket.onclose = function (event) {
      socket = null;
      if (event.code === closedForRoom) {
        waitingForPerson = true;
        showClosedForRoom();
        return;
      }
      setTimeout(connect, retryDelay);
      retryDelay = Math.min(retryDelay * 2, maxRetryDelay);
    };
  }

  // One handler for every button, since the buttons are re-rendered with their components.
  document.addEventListener("click", function (event) {
    if (waitingForPerson) {
      waitingForPerson = false;
      connect(); // the page reloads once connected
      return;
    }
    var target = event.target instanceof Element ? event.target.closest("[class*='event-']") : null;
    if (!target)
      return;
    // A button of a question names it, so the answer reaches no other question.
    var question = target.getAttribute("data-question");
    target.classList.forEach(function (name) {
      if (name.indexOf("event-") === 0)
        send("event", name.substring("event-".length) + (question ? ":" + question : ""));
    });
  });

  if (document.readyState === "loading")
    document.addEventListener("DOMContentLoaded", connect);
  else
    connect();
})();
