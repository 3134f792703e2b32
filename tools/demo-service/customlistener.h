#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace corvalen::demo {

class DemoService;

// The custom-protocol side of the demo service: a TCP listener on 127.0.0.1 (port from
// "--custom-port N", else any free one) that takes the scrambled request frames, passes
// each message to the service's own HTTP routes and answers the reply's "data" object
// (the whole reply when it has none), scrambled, then closes.
quint16 customProtocolPort(const DemoService &service);

// The two directions of the frame scrambling, as the service applies them.
QByteArray unscrambleRequestFrame(QByteArray frame);
QByteArray scrambleReplyFrame(QByteArray plain);

} // namespace corvalen::demo
