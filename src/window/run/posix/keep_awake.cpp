/*
 * Holds off sleep and idle through one D-Bus call to logind on the system bus. The reply carries a
 * file descriptor, and the hold lasts as long as fd_ keeps it open. Each failure returns its
 * reason and leaves fd_ invalid, so a later hold(true) asks again.
 */
#include "window/run/keep_awake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>

#include "runtime/branding.h"

namespace orvo::window {

namespace {

// logind holds the inhibitor while we keep the descriptor it gives us; closing it releases it.
class LogindInhibitor : public KeepAwake {
 public:
  std::string hold(bool on) override {
    try {
      if (!on) {
        // Overwriting the held descriptor drops its last reference, which closes it.
        fd_ = QDBusUnixFileDescriptor();
        return {};
      }
      // Already held: a repeated hold(true) must not take a second inhibitor.
      if (fd_.isValid()) return {};
      QDBusConnection bus = QDBusConnection::systemBus();
      if (!bus.isConnected()) return "barramento do sistema indisponível";
      QDBusMessage call = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
      call << QStringLiteral("sleep:idle")
           << QString::fromUtf8(runtime::APP_NAME.data(),
                                static_cast<qsizetype>(runtime::APP_NAME.size()))
           << QStringLiteral("Teste de stress em andamento") << QStringLiteral("block");
      // Blocks the calling thread for up to kReplyTimeoutMs.
      const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        const QString why = reply.errorMessage();
        return why.isEmpty() ? std::string("logind não respondeu") : why.toStdString();
      }
      // The cast yields an invalid descriptor when the argument has another type, hence the check
      // after it.
      fd_ = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
      if (!fd_.isValid()) return "logind não entregou o inibidor";
      return {};
    } catch (...) {
      // Keeps the interface's promise that hold() never throws.
      return "logind não respondeu";
    }
  }

 private:
  static constexpr int kReplyTimeoutMs = 3000;
  QDBusUnixFileDescriptor fd_;
};

}  // namespace

std::unique_ptr<KeepAwake> KeepAwake::system() { return std::make_unique<LogindInhibitor>(); }

}  // namespace orvo::window
