/*
 * Checks CEditedTemplates::IsEdited. A file counts as edited only when its hash matches neither
 * this package's nor any earlier installed version's, so with no earlier version on record any
 * file unlike the package's counts as the user's.
 */
#include <gtest/gtest.h>

#include "packaging/setup/EditedTemplates.h"

TEST(EditedTemplates, OnlyAFileThatNoVersionShippedIsTheUsers)
{
    const CFileHash packaged = {1, 2, 3, 4}, older = {5, 6, 7, 8}, oldest = {9, 9, 9, 9}, user = {1, 2, 3, 5};
    struct Case {
        const char* what;
        CFileHash onDisk;
        std::vector<CFileHash> earlier;
        bool bEdited;
    };
    const Case cases[] = {
        {"same as this package", packaged, {older}, false},
        {"as the installed version shipped it", older, {older}, false},
        {"as one of several installed versions shipped it", oldest, {older, oldest}, false},
        {"changed by the user", user, {older}, true},
        {"of unknown origin (no installed version)", older, {}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CEditedTemplates::IsEdited(c.onDisk, packaged, c.earlier), c.bEdited) << c.what;
}
