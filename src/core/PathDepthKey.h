#pragma once
// A path used as a map key: fewer "/" first, then ordinary (case-sensitive)
// text order. Iterating a map keyed by it visits every folder before anything
// inside it.

#include <QString>

class PathDepthKey
{
public:
    PathDepthKey() = default;
    PathDepthKey(const QString& path) : m_strPath(path), m_nDepth(path.count(QLatin1Char('/'))) {}

    const QString& path() const { return m_strPath; }
    int depth() const { return m_nDepth; }

    bool operator<(const PathDepthKey& other) const
    {
        if (m_nDepth != other.m_nDepth)
            return m_nDepth < other.m_nDepth;
        return m_strPath < other.m_strPath;
    }
    bool operator==(const PathDepthKey& other) const { return m_strPath == other.m_strPath; }

private:
    QString m_strPath;
    int m_nDepth = 0;
};
