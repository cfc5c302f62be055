# Precompiled headers: the Qt headers that most sources of a library include, compiled once
# for that library instead of once for each of its sources; the test programs share one
# for those with widgets and one for those without (kelo_add_test). A fresh build (CI) then
# spends its time on our code. KELO_PCH=OFF builds without them, to find a source that
# compiles only because the precompiled header brought in what it forgot to include.
option(KELO_PCH "Precompile the common Qt headers of each library and of the tests" ON)

set(KELO_PCH_CORE <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo>
    <QHash> <QList> <QObject> <QRegularExpression> <QString> <QStringList> <QTimer> <QVariant>
    <functional> <memory> <vector>)
set(KELO_PCH_SQL <QSqlDatabase> <QSqlError> <QSqlQuery> <QSqlRecord>)
set(KELO_PCH_NETWORK <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest> <QUrl>)
set(KELO_PCH_WIDGETS <QAction> <QApplication> <QCheckBox> <QComboBox> <QHBoxLayout> <QKeyEvent>
    <QLabel> <QLineEdit> <QMenu> <QPainter> <QPlainTextEdit> <QPushButton> <QTabBar>
    <QToolButton> <QVBoxLayout> <QWidget>)
set(KELO_PCH_TEST <QElapsedTimer> <QProcess> <QSignalSpy> <QTemporaryDir> <QTest>)

# kelo_precompile(<target> <part>...): the headers of CORE and of each part named (SQL,
# NETWORK, WIDGETS, TEST) for that target alone. A part must be one the target links.
function(kelo_precompile target)
    if(NOT KELO_PCH)
        return()
    endif()
    set(headers ${KELO_PCH_CORE})
    foreach(part IN LISTS ARGN)
        list(APPEND headers ${KELO_PCH_${part}})
    endforeach()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# kelo_precompile_like(<target> <donor>): <target> uses <donor>'s precompiled header, which
# must have been made with the same compiler options and the same Qt modules.
function(kelo_precompile_like target donor)
    if(KELO_PCH)
        target_precompile_headers(${target} REUSE_FROM ${donor})
    endif()
endfunction()
