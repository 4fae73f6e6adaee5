// The settings file and its owner when the program runs as root: a file of another user, or a
// link to one, is never taken over; a file of ours keeps its group and mode.
#include "platform/profile_core.h"
#include "support/file_bytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owner and group given to the files made below. The failure text expected later names this uid as
// "uid 65534", so the constant and that text must change together.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Uses stat, which follows links, so a path through a link reports the target's owner and mode.
// The struct is zero-initialised before the call.
struct stat statOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

class TstProfileOwner : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and each data row. Handing a file to another uid with chown
    // needs root, so both tests are skipped otherwise.
    void init() {
        if (::geteuid() != 0)
            QSKIP("files of another user need root to be made (the suite's CI runs as root)");
    }

    void anotherUsersFileIsLeftAlone_data() {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("the file itself") << false;
        QTest::newRow("a link to it") << true;
    }

    // In both rows the file belongs to kNobody with mode 0644. With throughLink, writeStrings gets
    // a symlink to that file instead of the file itself. The write must fail with a reason naming
    // the owner, and the target's bytes, owner and mode must stay as they were.
    void anotherUsersFileIsLeftAlone() {
        QFETCH(bool, throughLink);
        QTemporaryDir dir;
        const QString theirs = dir.filePath("theirs.ini");
        TestFiles::writeAll(theirs, "[Transport]\nService=theirs\n");
        QCOMPARE(::chown(QFile::encodeName(theirs).constData(), kNobody, kNogroup), 0);
        QCOMPARE(::chmod(QFile::encodeName(theirs).constData(), 0644), 0);
        QString ini = theirs;
        if (throughLink) {
            ini = dir.filePath("qtest.ini");
            QVERIFY(QFile::link(theirs, ini));
        }
        const ProfileCore::WriteResult r =
            ProfileCore::writeStrings(QFile::encodeName(ini).toStdString(), "Transport",
                                      {{"Service", "mine", false}, {"TCPPassword", "pw", true}});
        QVERIFY(!r.ok);
        QVERIFY2(QString::fromStdString(r.reason).contains("belongs to another user (uid 65534)"),
                 r.reason.c_str());
        // Checks the target, not the link path, so a write that went through the link would show
        // here.
        QCOMPARE(TestFiles::readAll(theirs), QByteArray("[Transport]\nService=theirs\n"));
        const struct stat st = statOf(theirs);
        QCOMPARE(st.st_uid, kNobody);
        QCOMPARE(st.st_mode & 07777, mode_t(0644));
    }

    // Root owns the file, but its group is kNogroup and its mode 0640. After a successful rewrite,
    // all three must be unchanged: no reset to root's group or to a default mode.
    void ourFileKeepsItsGroupAndMode() {
        QTemporaryDir dir;
        const QString ini = dir.filePath("qtest.ini");
        TestFiles::writeAll(ini, "[Transport]\nService=old\n");
        QCOMPARE(::chown(QFile::encodeName(ini).constData(), ::geteuid(), kNogroup), 0);
        QCOMPARE(::chmod(QFile::encodeName(ini).constData(), 0640), 0);
        QVERIFY(ProfileCore::writeStrings(QFile::encodeName(ini).toStdString(), "Transport",
                                          {{"Service", "new", false}})
                    .ok);
        QVERIFY(TestFiles::readAll(ini).contains("Service=new"));
        const struct stat st = statOf(ini);
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(st.st_gid, kNogroup);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
    }
};

QTEST_GUILESS_MAIN(TstProfileOwner)
#include "tst_profile_owner.moc"
