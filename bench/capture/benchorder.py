"""The order of the contenders in each round of a benchmark."""


def rotated(items, round_):
    """The order of one round, from a Williams square: over len(items)
    rounds each contender takes every place once and follows every other one
    once (a pair is measured AB, then BA); for an odd number of contenders
    the square alternates with its mirror image, so that over twice as many
    rounds the same holds. A write's cost here depends on what the page
    cache was doing just before, so no contender may keep its neighbours."""
    n = len(items)
    first, low, high = [0], 1, n - 1
    while len(first) < n:
        first.append(low)
        low += 1
        if len(first) < n:
            first.append(high)
            high -= 1
    order = [items[(i + round_) % n] for i in first]
    return order[::-1] if n % 2 and (round_ // n) % 2 else order
