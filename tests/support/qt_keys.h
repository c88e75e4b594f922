#pragma once

#include <QString>
#include <QTest>
#include <QWidget>

namespace quillo::testing {

// Types text into the dialog's focused widget, then the last key.
inline void keys(QWidget* dialog, const QString& text, Qt::Key last) {
  QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
  if (!text.isEmpty()) QTest::keyClicks(target, text);
  QTest::keyClick(target, last);
}

inline void key(QWidget* dialog, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::keyClick(dialog->focusWidget(), k, mods);
}

}  // namespace quillo::testing
