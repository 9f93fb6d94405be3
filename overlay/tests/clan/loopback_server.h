// The transport tests' peer: an HTTP and WebSocket server on 127.0.0.1. On Linux a Boost.Beast server
// inside the test process; under Wine a small host-side server (loopback_server.py) that a CTest
// fixture starts before the tests and stops after them. Both answer the same way:
//   POST /form     200, body "<content type>|<body>"
//   GET  /bearer   200 "hello" with "Authorization: Bearer good-token", else 401
//   GET  /big      200 with a body one byte over the transport's limit
//   GET  /ws       WebSocket (401 without the good token): {"type":"ping"} is answered {"type":"pong"},
//                  "close:<code>" makes the server close with that code, "count" answers the number of pings
//                  seen on this connection, anything else is echoed
//   GET  /ws-mute  WebSocket that reads everything and never answers
#pragma once

#include <string>

namespace veskar::overlay::clan::test {

// "http://127.0.0.1:<port>", the server started on first use.
std::string loopback_base();

#ifdef _WIN32
// "https://127.0.0.1:<port>": the same answers behind a self-signed certificate no system trusts.
std::string loopback_untrusted_tls_base();
#endif

}  // namespace veskar::overlay::clan::test
