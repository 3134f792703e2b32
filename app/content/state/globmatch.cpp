/*
 * Matches a wildcard pattern in one loop that remembers just the last star, without recursion.
 */
#include "app/content/state/globmatch.h"

#include <QList>

namespace corvalen::app {

bool globMatches(const QString &pattern, const QString &text)
{
    // Code points, so that "?" stands for one character also outside the BMP.
    const QList<uint> p = pattern.toUcs4();
    const QList<uint> t = text.toUcs4();
    qsizetype pi = 0;
    qsizetype ti = 0;
    qsizetype star = -1;
    qsizetype resume = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            resume = ti;
        } else if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (star >= 0) {
            // Lets the last star take one more character: "a*bc" on "abbc" fails at the second
            // "b", then matches with the star holding the first.
            pi = star + 1;
            ti = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run.
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

} // namespace corvalen::app
