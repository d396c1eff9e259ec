"""What the checks' case tables share: comparing what a check reported with what a case expects."""


def unmet(case, reported, expected):
    """Prints what does not match and returns how many mismatches there are. Each expected entry
    is a tuple of substrings that one reported line must all hold (any number of lines may match
    it); every reported line must match some entry."""
    failures = 0
    unmatched = list(reported)
    for want in expected:
        hits = [line for line in unmatched if all(part in line for part in want)]
        if not hits:
            print(f"{case}: expected a line containing {want}; got {reported}")
            failures += 1
        for line in hits:
            unmatched.remove(line)
    if unmatched:
        print(f"{case}: unexpected {unmatched}")
        failures += 1
    return failures
