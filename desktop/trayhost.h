// Which tray the program's icon lives in. Where a StatusNotifierWatcher with a host runs on the
// session bus (KDE Plasma; GNOME with the AppIndicator extension), Qt hands the icon to it over
// D-Bus instead of embedding it in an XEmbed tray; that host reports every click as a single
// activation and shows the tooltip as plain text.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QWindow>
#include <cstdint>

// Whether `bus` has a StatusNotifierWatcher with a registered host: the test Qt makes, once,
// when the first tray icon is created.
bool StatusNotifierHostPresent(const QDBusConnection &bus);
// The same on the session bus.
bool StatusNotifierHostPresent();

// The two kinds of tray: a StatusNotifier host on D-Bus, an XEmbed tray on the X screen.
enum class TrayKind { StatusNotifier, XEmbed };

// Watches the tray hosts of both kinds for the life of the window: a StatusNotifierWatcher with
// a registered host on `bus`, and an XEmbed tray on the program's X screen. Qt chooses between
// its D-Bus tray and XEmbed at its first tray query and keeps that choice for the life of the
// process, so the program makes no such query (no QSystemTrayIcon, no isSystemTrayAvailable())
// before a host is there; once the icon exists, Qt's answer is about the XEmbed tray whatever
// holds the icon, so the program asks this watch about the kind that holds it.
class TrayHostWatch : public QObject, private QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  explicit TrayHostWatch(const QDBusConnection &bus, QObject *parent = nullptr);
  ~TrayHostWatch() override;

  // Whether a host of either kind is there now.
  bool HostPresent();
  // Whether a host of `kind` is there now.
  bool HostPresent(TrayKind kind);

 signals:
  // A host has appeared (queued; may come more than once).
  void HostAppeared();
  // A host may have ended: the watcher or a host left the bus, or the XEmbed tray's window
  // went away (queued; HostPresent says which are left).
  void HostMayHaveGone();

 private slots:
  void StatusNotifierHostRegistered();
  void StatusNotifierHostUnregistered();

 private:
  bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
  // Asks the watcher, without blocking, whether a host has registered with it.
  void AskStatusNotifierWatcher();
  // Follows the window that owns the XEmbed tray's selection now, to hear of its end.
  void FollowXEmbedOwner();

  QDBusConnection bus_;
  // The X atoms of the tray's announcement (0 off X11).
  uint32_t manager_ = 0;
  uint32_t selection_ = 0;
  // The XEmbed tray's window being followed, or 0.
  uint32_t owner_ = 0;
};

// Makes the hidden `window` map as an icon when it is shown next (X11; nothing elsewhere). Qt
// says so to the window manager only when its own state changes to minimised, which it does not
// for a window that the window manager minimised and that was hidden then.
void MapNextAsIcon(QWindow *window);

// The tooltip of the icon: plain text for a StatusNotifier host; an XEmbed tray shows a Qt
// tooltip, which guesses at markup, so the text is escaped and kept on one line there.
QString TrayToolTip(const QString &text, bool statusNotifier);
