#pragma once

// Small builders shared by the settings dialog's pages. Only the dialog includes this.

#include <QFont>
#include <QLabel>
#include <QPushButton>

namespace TasksSettingsParts {

inline QLabel *Heading(const QString &aName, const QString &aText, QWidget *aParent) {
    auto *label = new QLabel(aText, aParent);
    label->setObjectName(aName);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

inline QPushButton *Button(const QString &aName, const QString &aText, QWidget *aParent) {
    auto *button = new QPushButton(aText, aParent);
    button->setObjectName(aName);
    return button;
}

// A label in front of a field; the label names the field for screen readers.
inline QLabel *FieldLabel(const QString &aName, const QString &aText, QWidget *aField) {
    auto *label = new QLabel(aText, aField->parentWidget());
    label->setObjectName(aName);
    label->setBuddy(aField);
    return label;
}

} // namespace TasksSettingsParts
