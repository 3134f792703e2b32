/*
 * Settles an arriving overlay's turn by ordered tests, first match winning, and maps kinds to
 * fixed names.
 */
#include "toolkit/ui/overlayorder.h"

namespace corvalen::toolkit {

OverlayTurn overlayTurn(OverlayKind arriving, const QList<OverlayKind> &open)
{
    if (arriving == OverlayKind::Dialog)
        return OverlayTurn::Now;
    // Tested before the emptiness check: with {Ad, Tour} open a tour gets Never, with {Ad} alone
    // Wait.
    if (arriving == OverlayKind::Tour && open.contains(OverlayKind::Tour))
        return OverlayTurn::Never;
    return open.isEmpty() ? OverlayTurn::Now : OverlayTurn::Wait;
}

const char *overlayKindName(OverlayKind kind)
{
    switch (kind) {
    case OverlayKind::Dialog:
        return "dialog";
    case OverlayKind::Notice:
        return "notice";
    case OverlayKind::Ad:
        return "ad";
    case OverlayKind::Tour:
        return "tour";
    }
    // Reached only by a value outside the four enumerators.
    return "dialog";
}

} // namespace corvalen::toolkit
