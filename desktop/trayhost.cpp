#include "desktop/trayhost.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const QString kWatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

QDBusMessage HostRegisteredQuery() {
  QDBusMessage get = QDBusMessage::createMethodCall(
      kWatcherName, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << kWatcherName << QStringLiteral("IsStatusNotifierHostRegistered");
  return get;
}

// Qt's own X connection; null off X11 (offscreen, Wayland).
xcb_connection_t *QtXConnection() {
  auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
  if (!app) return nullptr;
  auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t *connection, const std::string &name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection,
                            xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
                            nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The selection an XEmbed tray owns: one per X screen, that of DISPLAY as Qt opens it.
xcb_atom_t TraySelection(xcb_connection_t *connection) {
  char *host = nullptr;
  int display = 0, screen = 0;
  if (xcb_parse_display(nullptr, &host, &display, &screen))
    std::free(host);
  else
    screen = 0;
  return Atom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
}

xcb_window_t SelectionOwner(xcb_connection_t *connection, xcb_atom_t selection) {
  if (selection == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr),
      &std::free);
  return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
}

// Asks for the end of another client's window (its DestroyNotify) on Qt's connection, keeping
// the events Qt's own tray code asked for. False when the window is gone already.
bool HearOfEnd(xcb_connection_t *connection, xcb_window_t window) {
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr),
      &std::free);
  if (!attributes) return false;
  const uint32_t events = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Checked, so that a window that ends meanwhile leaves its error here rather than in Qt's log.
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
      xcb_request_check(connection,
                        xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &events)),
      &std::free);
  return !error;
}

}  // namespace

bool StatusNotifierHostPresent(const QDBusConnection &bus) {
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcherName))
    return false;
  const QDBusReply<QDBusVariant> reply = bus.call(HostRegisteredQuery());
  return reply.isValid() && reply.value().variant().toBool();
}

bool StatusNotifierHostPresent() { return StatusNotifierHostPresent(QDBusConnection::sessionBus()); }

TrayHostWatch::TrayHostWatch(const QDBusConnection &bus, QObject *parent) : QObject(parent), bus_(bus) {
  // Watching starts before any look, so that no host slips in between.
  if (xcb_connection_t *connection = QtXConnection()) {
    // A new XEmbed tray announces itself with a MANAGER message to the root window, which Qt's
    // connection receives (it listens there for this very message).
    manager_ = Atom(connection, "MANAGER");
    selection_ = TraySelection(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
    FollowXEmbedOwner();
  }
  if (bus_.isConnected()) {
    auto *names = new QDBusServiceWatcher(
        kWatcherName, bus_,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(names, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::AskStatusNotifierWatcher);
    connect(names, &QDBusServiceWatcher::serviceUnregistered, this, &TrayHostWatch::HostMayHaveGone,
            Qt::QueuedConnection);
    // A host may register with a watcher that is already there, and leave it again.
    bus_.connect(kWatcherName, kWatcherPath, kWatcherName, QStringLiteral("StatusNotifierHostRegistered"),
                 this, SLOT(StatusNotifierHostRegistered()));
    bus_.connect(kWatcherName, kWatcherPath, kWatcherName, QStringLiteral("StatusNotifierHostUnregistered"),
                 this, SLOT(StatusNotifierHostUnregistered()));
  }
}

TrayHostWatch::~TrayHostWatch() {
  if (manager_ != XCB_ATOM_NONE && QCoreApplication::instance())
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TrayHostWatch::HostPresent() {
  return HostPresent(TrayKind::StatusNotifier) || HostPresent(TrayKind::XEmbed);
}

bool TrayHostWatch::HostPresent(TrayKind kind) {
  if (kind == TrayKind::StatusNotifier) return StatusNotifierHostPresent(bus_);
  xcb_connection_t *connection = QtXConnection();
  return connection && SelectionOwner(connection, selection_) != XCB_WINDOW_NONE;
}

void TrayHostWatch::StatusNotifierHostRegistered() {
  QMetaObject::invokeMethod(this, &TrayHostWatch::HostAppeared, Qt::QueuedConnection);
}

void TrayHostWatch::StatusNotifierHostUnregistered() {
  // Another host may still be registered: HostPresent asks the watcher.
  QMetaObject::invokeMethod(this, &TrayHostWatch::HostMayHaveGone, Qt::QueuedConnection);
}

void TrayHostWatch::AskStatusNotifierWatcher() {
  auto *call = new QDBusPendingCallWatcher(bus_.asyncCall(HostRegisteredQuery()), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
    const QDBusPendingReply<QDBusVariant> reply = *finished;
    finished->deleteLater();
    if (reply.isValid() && reply.value().variant().toBool()) emit HostAppeared();
  });
}

void TrayHostWatch::FollowXEmbedOwner() {
  xcb_connection_t *connection = QtXConnection();
  if (!connection) return;
  const xcb_window_t owner = SelectionOwner(connection, selection_);
  if (owner == owner_) return;
  owner_ = owner;
  if (owner_ != XCB_WINDOW_NONE && !HearOfEnd(connection, owner_)) {
    // It ended between the two questions: no DestroyNotify will come for it.
    owner_ = XCB_WINDOW_NONE;
    QMetaObject::invokeMethod(this, &TrayHostWatch::HostMayHaveGone, Qt::QueuedConnection);
  }
}

bool TrayHostWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto *event = static_cast<const xcb_generic_event_t *>(message);
  const uint8_t type = event->response_type & 0x7f;
  if (type == XCB_CLIENT_MESSAGE) {
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    if (client->type == manager_ && client->format == 32 && client->data.data32[1] == selection_) {
      QMetaObject::invokeMethod(this, &TrayHostWatch::FollowXEmbedOwner, Qt::QueuedConnection);
      QMetaObject::invokeMethod(this, &TrayHostWatch::HostAppeared, Qt::QueuedConnection);
    }
  } else if (type == XCB_DESTROY_NOTIFY && owner_ != XCB_WINDOW_NONE &&
             static_cast<const xcb_destroy_notify_event_t *>(message)->window == owner_) {
    owner_ = XCB_WINDOW_NONE;
    // A new tray may own the selection already.
    QMetaObject::invokeMethod(this, &TrayHostWatch::FollowXEmbedOwner, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &TrayHostWatch::HostMayHaveGone, Qt::QueuedConnection);
  }
  return false;  // Qt's own tray code needs these events too
}

void MapNextAsIcon(QWindow *window) {
  xcb_connection_t *connection = QtXConnection();
  if (!connection || !window) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  // WM_HINTS (ICCCM 4.1.2.4): flags, input, initial_state, ... nine 32-bit fields.
  uint32_t hints[9] = {};
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(connection,
                             xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9),
                             nullptr),
      &std::free);
  if (reply && reply->format == 32)
    std::memcpy(hints, xcb_get_property_value(reply.get()),
                std::min<size_t>(sizeof hints,
                                 4 * static_cast<size_t>(xcb_get_property_value_length(reply.get()) / 4)));
  constexpr uint32_t kStateHint = 1u << 1, kIconicState = 3;
  hints[0] |= kStateHint;
  hints[2] = kIconicState;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                      hints);
  xcb_flush(connection);
}

QString TrayToolTip(const QString &text, bool statusNotifier) {
  if (statusNotifier) return text;
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
