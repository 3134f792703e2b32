#pragma once

#include <QList>

namespace corvalen::toolkit {

// What an overlay is to the user, which decides how it is ordered against the others.
enum class OverlayKind {
    Dialog, // a flow's dialog or sheet: the user asked for it and must answer or read it
    Notice, // a message the app shows of its own accord (a notice popup)
    Ad,     // an ad popup, the launch content among them
    Tour,   // a page tour
};

enum class OverlayTurn {
    Now,   // show it
    Wait,  // show it once what is open allows it
    Never, // drop it
};

// The one order of the overlays of a navigator: what an overlay of kind `arriving` does
// while overlays of the kinds `open` are up (in any order, repeats allowed).
// - A dialog or sheet is shown at once, on top of whatever is open.
// - A notice, an ad or a tour waits until nothing is open: it never covers what the user
//   must read, and never lies under or over another such overlay.
// - A tour that comes while another tour is up is dropped: two tours never run at once.
// Pure; any thread.
OverlayTurn overlayTurn(OverlayKind arriving, const QList<OverlayKind> &open);

// "dialog", "notice", "ad", "tour".
const char *overlayKindName(OverlayKind kind);

} // namespace corvalen::toolkit
