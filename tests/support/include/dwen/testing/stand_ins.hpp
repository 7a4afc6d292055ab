#pragma once

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

// Checks a stand-in a test writes for a view-model (a QML QtObject with the properties, functions
// and signals the views use) against the view-model's own meta-object: whatever the stand-in
// declares must be there in the real type, by name, a function taking as many arguments as one
// of the real invocable's forms and a signal as many as the real signal. A stand-in that kept an
// old signature, or a member the real type no longer has, is named. Header-only, Qt Core alone.
namespace dwen::testing {

inline QStringList stand_in_drift(const QObject &stand_in, const QMetaObject &real,
                                  const QStringList &test_own = {}) {
  const QMetaObject &base = QObject::staticMetaObject;
  const QMetaObject *stand_in_meta = stand_in.metaObject();
  const QSet<QString> own(test_own.begin(), test_own.end());
  QStringList drift;

  // The change signals QML makes for the stand-in's own properties are its own.
  QSet<int> notifiers;
  for (int i = base.propertyCount(); i < stand_in_meta->propertyCount(); ++i) {
    const QMetaProperty property = stand_in_meta->property(i);
    if (property.hasNotifySignal()) {
      notifiers.insert(property.notifySignalIndex());
    }
    const QString name = QString::fromLatin1(property.name());
    if (!own.contains(name) && real.indexOfProperty(property.name()) < 0) {
      drift << QStringLiteral("property %1: not in %2").arg(name, real.className());
    }
  }
  for (int i = base.methodCount(); i < stand_in_meta->methodCount(); ++i) {
    if (notifiers.contains(i)) {
      continue;
    }
    const QMetaMethod method = stand_in_meta->method(i);
    const QString name = QString::fromLatin1(method.name());
    if (own.contains(name)) {
      continue;
    }
    const bool is_signal = method.methodType() == QMetaMethod::Signal;
    QList<int> arities;
    for (int j = base.methodCount(); j < real.methodCount(); ++j) {
      const QMetaMethod theirs = real.method(j);
      if (theirs.name() != method.name() || theirs.access() != QMetaMethod::Public) {
        continue;
      }
      if ((theirs.methodType() == QMetaMethod::Signal) == is_signal) {
        arities << theirs.parameterCount();
      }
    }
    const QString what = is_signal ? QStringLiteral("signal") : QStringLiteral("function");
    if (arities.isEmpty()) {
      drift << QStringLiteral("%1 %2: not in %3").arg(what, name, real.className());
    } else if (!arities.contains(method.parameterCount())) {
      QStringList counts;
      for (int n : arities) {
        counts << QString::number(n);
      }
      drift << QStringLiteral("%1 %2: takes %3 arguments, %4 takes %5")
                   .arg(what, name, QString::number(method.parameterCount()), real.className(),
                        counts.join(QStringLiteral(" or ")));
    }
  }
  return drift;
}

}  // namespace dwen::testing
