/*
 * Switches the application through its themes by name and compares the resulting style and
 * palette, then looks up pictures by name and by index. The theme cases share one QApplication, so
 * a theme set by one case is still active when the next begins; cases that depend on a theme set
 * it themselves. The style and window colour recorded before the first switch are the reference
 * for the way back to the platform theme.
 */
#include "kelo_test_env.h"
#include "tasks_images.h"
#include "tasks_themes.h"

#include <QStyle>

// The themes table and the pictures looked up by name.
class TestTasksThemes : public QObject {
    Q_OBJECT

private:
    // Filled once in initTestCase, before any case can change the style; read later, they would
    // hold a carried theme's values.
    QString platformStyle;
    QColor platformWindow;

private slots:
    void initTestCase() {
        // The look the program found, before any theme was applied.
        platformStyle = QApplication::style()->name();
        platformWindow = QApplication::palette().color(QPalette::Window);
    }

    void namesListThePlatformThemeFirst() {
        const QStringList names = TtasksThemes::Names();
        QCOMPARE(names.size(), 23);
        QCOMPARE(names.first(), QStringLiteral("Windows"));
        // Besides the platform's entry the table holds 22 carried themes, in this same order.
        QCOMPARE(names.mid(1), TtasksThemes::CarriedNames());
        QVERIFY(names.contains(QStringLiteral("Turquoise Gray")));
        QVERIFY(names.contains(QStringLiteral("Smokey Quartz Kamri")));
        // A set drops duplicates, so a name listed twice would leave 22 here.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 23);
    }

    void everyThemeSwitchesStyleAndPalette_data() {
        QTest::addColumn<QString>("name");
        for (const QString &name : TtasksThemes::CarriedNames())
            QTest::newRow(qPrintable(name)) << name;
    }

    void everyThemeSwitchesStyleAndPalette() {
        QFETCH(QString, name);
        QVERIFY(TtasksThemes::TrySetStyle(name));
        QCOMPARE(TtasksThemes::ActiveStyleName(), name);
        QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
        const QPalette palette = QApplication::palette();
        QCOMPARE(palette.color(QPalette::Window),
                 TtasksThemes::PaletteOf(name).color(QPalette::Window));
        // Text must stand out from what it is written on.
        const int contrast = qAbs(palette.color(QPalette::Text).lightness() -
                                  palette.color(QPalette::Base).lightness());
        // Lightness runs from 0 to 255, and the absolute difference serves dark and light themes
        // alike: text at 30 on a base of 240 gives 210 and passes, 100 on 220 gives exactly 120
        // and fails.
        QVERIFY2(contrast > 120, qPrintable(QString::number(contrast)));
        const int buttons = qAbs(palette.color(QPalette::ButtonText).lightness() -
                                 palette.color(QPalette::Button).lightness());
        QVERIFY2(buttons > 100, qPrintable(QString::number(buttons)));
    }

    void platformThemeRestoresTheStyleFoundAtStart() {
        QVERIFY(TtasksThemes::TrySetStyle(QStringLiteral("Carbon")));
        // Without this check the last comparison could pass although no theme had changed the
        // window colour.
        QVERIFY(QApplication::palette().color(QPalette::Window) != platformWindow);
        // Names match in any letter case, and the active name comes back in the table's spelling.
        QVERIFY(TtasksThemes::TrySetStyle(QStringLiteral("windows")));
        QCOMPARE(TtasksThemes::ActiveStyleName(), QStringLiteral("Windows"));
        QCOMPARE(QApplication::style()->name(), platformStyle);
        QCOMPARE(QApplication::palette().color(QPalette::Window), platformWindow);
    }

    void unknownNameKeepsTheThemeAndSaysSo() {
        QVERIFY(TtasksThemes::TrySetStyle(QStringLiteral("cyan dusk")));
        QCOMPARE(TtasksThemes::ActiveStyleName(), QStringLiteral("Cyan Dusk"));
        const QColor window = QApplication::palette().color(QPalette::Window);
        // Emptied first, so that the count below covers just the failing call.
        NuvDialogs::clearShownMessages();
        QVERIFY(!TtasksThemes::TrySetStyle(QStringLiteral("Neon Pink")));
        QCOMPARE(TtasksThemes::ActiveStyleName(), QStringLiteral("Cyan Dusk"));
        QCOMPARE(QApplication::palette().color(QPalette::Window), window);
        const auto shown = NuvDialogs::shownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, NuvDialogs::Kind::Error);
        QVERIFY(shown[0].text.contains(QStringLiteral("Neon Pink")));
        // Quietly, when asked to.
        QVERIFY(!TtasksThemes::TrySetStyle(QString(), false));
        // The list was not emptied in between: still one message means the second failure added
        // none.
        QCOMPARE(NuvDialogs::shownMessages().size(), 1);
    }

    void picturesByNameInTheImageListOrder() {
        const QStringList expected = {
            "new_24",      "edit_24",   "save_24",           "cancel_24", "delete_24",
            "settings_24", "exit_24",   "apply_24",          "list_24",   "1hour_24",
            "4hour_24",    "24hour_24", "unplanned_hour_24", "update_24", "checklist_24"};
        QCOMPARE(TtasksImageList::Names(), expected);
        for (int i = 0; i < expected.size(); ++i) {
            const QImage image = TtasksImageList::Icon(i).pixmap(24, 24).toImage();
            QVERIFY2(!image.isNull(), qPrintable(expected[i]));
            // Drawn, not blank: some pixel is opaque.
            bool drawn = false;
            // Both loop conditions test the flag, so the scan ends at the first pixel with alpha
            // above 200 of 255.
            for (int y = 0; y < image.height() && !drawn; ++y)
                for (int x = 0; x < image.width() && !drawn; ++x)
                    drawn = qAlpha(image.pixel(x, y)) > 200;
            QVERIFY2(drawn, qPrintable(expected[i]));
            QCOMPARE(TtasksImageList::IndexOf(expected[i]), i);
        }
        QVERIFY(TtasksImageList::Icon(QStringLiteral("nothing")).isNull());
        // Fifteen names take the indexes 0 to 14, so 15 is the first one past the end.
        QVERIFY(TtasksImageList::Icon(15).isNull());
        QCOMPARE(ListBackgroundPicture().size(), QSize(200, 200));
        QVERIFY(!AppIcon().pixmap(32, 32).isNull());
    }
};

KELO_TEST_MAIN(TestTasksThemes)
#include "tst_tasks_themes.moc"
