#pragma once
#include <QString>

#include <sys/types.h>

namespace vesk::test {

// The mode a shared file whose kind's mode is kindMode must have where it
// lies: the kind's own in a group of sharers (group vesk in a folder of
// group vesk, or the one its set-group-ID folder hands down); in any other (the writer's own, as on a
// machine without the group) nobody else writes it, and what only the group
// may read only its owner reads.
int sharedModeAt(const QString &path, int kindMode);
// The mode a lock file must have where it lies: the group of sharers may take
// it (0660), no other account may open it (0600 in any other group).
int lockModeAt(const QString &path);
// The group a shared file made in folder by this process must have: the one
// a set-group-ID folder hands down, group vesk in a folder of group vesk,
// else the writer's own; whether the machine has group vesk or not.
gid_t newFileGroupIn(const QString &folder);

}
