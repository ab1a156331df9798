#!/usr/bin/env python3
"""Draws the two word lists of the intelligibility measure.

From the material below, with a fixed seed, it writes wordlists/dev (the
list the phoneme rows and the word conversion may be tuned on) and
wordlists/heldout (measured only, never tuned on). Each has five lists:

    digits      digit strings of random length (2 to 7 digits)
    common      common English words, one to four per utterance; the
                frequency list is split in two, so no word is in both
    function    sentences full of function words
    names       colours, days, months and numbers in short phrases
    balanced    phonetically balanced sentences

Sentences are dealt out at random, half to each list. Every word must be in
the pronouncing dictionary (given with --dict).

    make_wordlists.py [--dict FILE] [--out DIR]
"""
import argparse
import os
import random
import sys

SEED = 20261224
HERE = os.path.dirname(os.path.abspath(__file__))
DICT = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"

DIGITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]

# The most frequent words of written and spoken English, most frequent first
# (number, colour and day names left out: they have a list of their own).
COMMON = """
the of and to in is you that it he was for on are as with his they at be this
have from or had by word but what some we can out other were all there when up
use your how said an each she which do their time if will way about many then
them write would like so these her long make thing see him has look more day
could go come did number sound no most people my over know water than call first
who may down side been now find any new work part take get place made live where
after back little only round man year came show every good me give our under
name very through just form sentence great think say help low line differ turn
cause much mean before move right boy old too same tell does set want air well
also play small end put home read hand port large spell add even land here must
big high such follow act why ask men change went light kind off need house
picture try us again animal point mother world near build self earth father head
stand own page should country found answer school grow study still learn plant
cover food sun four between state keep eye never last let thought city tree
cross farm hard start might story saw far sea draw left late run while press
close night real life few north open seem together next white children begin got
walk example ease paper group always music those both mark often letter until
mile river car feet care second book carry took science eat room friend began
idea fish mountain stop once base hear horse cut sure watch face wood main enough
plain girl usual young ready above ever list though feel talk bird soon body dog
family direct pose leave song measure door product black short numeral class wind
question happen complete ship area half rock order fire south problem piece told
knew pass since top whole king space heard best hour better true during hundred
remember step early hold west ground interest reach fast verb sing listen table
travel less morning simple several vowel toward war lay against pattern slow
center love person money serve appear road map rain rule govern pull cold notice
voice unit power town fine certain fly fall lead cry dark machine note wait plan
figure star box noun field rest correct able pound done beauty drive stood
contain front teach week final gave green quick develop ocean warm free minute
strong special mind behind clear tail produce fact street inch multiply nothing
course stay wheel full force blue object decide surface deep moon island foot
system busy test record boat common gold possible plane stead dry wonder laugh
thousand ago ran check game shape equate hot miss brought heat snow tire bring
yes distant fill east paint language among grand ball yet wave drop heart present
heavy dance engine position arm wide sail material size vary settle speak weight
general ice matter circle pair include divide syllable felt perhaps pick sudden
count square reason length represent art subject region energy hunt probable bed
brother egg ride cell believe fraction forest sit race window store summer train
sleep prove lone leg exercise wall catch mount wish sky board joy winter sat
written wild instrument kept glass grass cow job edge sign visit past soft fun
bright gas weather month million bear finish happy hope flower clothe strange gone
jump baby village meet root buy raise solve metal whether push seven paragraph
third shall held hair describe cook floor either result burn hill safe cat century
consider type law bit coast copy phrase silent tall sand soil roll temperature
finger industry value fight lie beat excite natural view sense ear else quite
broke case middle kill son lake moment scale loud spring observe child straight
consonant nation dictionary milk speed method organ pay age section dress cloud
surprise quiet stone tiny climb cool design poor lot experiment bottom key iron
single stick flat twenty skin smile crease hole trade melody trip office receive
row mouth exact symbol die least trouble shout except wrote seed tone join suggest
clean break lady yard rise bad blow oil blood touch grew cent mix team wire cost
lost brown wear garden equal sent choose fell fit flow fair bank collect save
control decimal gentle woman captain practice separate difficult doctor please
protect noon whose locate ring character insect caught period indicate radio spoke
atom human history effect electric expect crop modern element hit student corner
party supply bone rail imagine provide agree thus capital chair danger fruit rich
thick soldier process operate guess necessary sharp wing create neighbor wash bat
rather crowd corn compare poem string bell depend meat rub tube famous dollar
stream fear sight thin triangle planet hurry chief colony clock mine tie enter
major fresh search send yellow gun allow print dead spot desert suit current lift
rose continue block chart hat sell success company subtract event particular deal
swim term opposite wife shoe shoulder spread arrange camp invent cotton born
determine quart nine truck noise level chance gather shop stretch throw shine
property column molecule select wrong gray repeat require broad prepare salt nose
plural anger claim continent oxygen sugar death pretty skill women season solution
magnet silver thank branch match suffix especially fig afraid huge sister steel
discuss forward similar guide experience score apple bought led pitch coat mass
card band rope slip win dream evening condition feed tool total basic smell valley
nor double seat arrive master track parent shore division sheet substance favor
connect post spend chord fat glad original share station dad bread charge proper
bar offer segment slave duck instant market degree populate chick dear enemy reply
drink occur support speech nature range steam motion path liquid log meant
quotient teeth shell neck
"""

COLOURS = ["red", "green", "blue", "yellow", "black", "white", "brown", "orange", "purple",
           "pink", "gray", "gold", "silver"]
DAYS = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"]
MONTHS = ["january", "february", "march", "april", "may", "june", "july", "august",
          "september", "october", "november", "december"]
TEENS = ["ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
         "eighteen", "nineteen"]
TENS = ["twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]
THINGS = ["car", "door", "hat", "box", "cup", "ball", "coat", "house", "chair", "book", "bird",
          "flag", "shoe", "kite"]

# Sentences made of function words around a few content words.
FUNCTION = """
it is in the box on the table
she was there when we came back
he would have told us if he could
what are you going to do about it
there is not much that we can do
i think that they will be here soon
we should have been there by now
is this the one that you wanted
they did not know where to go
all of them were out at the time
can you tell me how to get there
i have never been to that place
you and i are going to be late
which of these do you want for her
some of us had to wait for an hour
he said that he would call us later
if it rains we will stay at home
this is the best that i can do
they were not sure what to say
how long have you been waiting here
she has to be at work by eight
why do you think he did that
there are two of them in the car
we had it with us all the time
do you know who is coming with us
it was not as bad as we thought
he can come with us if he wants
where did you put the keys this time
i would like to go there with you
she could not find it in the dark
you must not let them in the house
we will see what they have to say
did he ask you to come or not
they have been here since the morning
it will be over before you know it
i am not sure that it is right
could you give it to me for a while
he was the first one to see it
what do they want from us now
she will be back in a minute or two
there was nothing left for us to eat
we went out as soon as it stopped
do not tell him that i was here
you can have it if you want it
it has been a long time since then
they should be able to do it by themselves
is there anything else that you need
i told her that it was not mine
we are going to need a lot more
he is the one who found it first
"""

# Sentences written to cover the sounds of English with their usual
# neighbours: stops, fricatives and affricates before and after every kind
# of vowel, nasals, liquids, glides and consonant clusters.
BALANCED = """
the young boy threw a stone into the quiet pond
fresh bread and cheese were set on the wooden board
a thick fog rolled over the valley at dawn
she wore a bright yellow scarf to the picnic
the judge looked at the jury with a serious face
push the heavy chair against the far wall
we found six shells by the edge of the shore
the church bell rang twice before the storm
my uncle keeps his tools in a small shed
the thin wire snapped under the weight of the lamp
a large brown dog chased the cat up a tree
the chef added pepper and garlic to the soup
please measure the length of the kitchen floor
the pilot checked the gauges before takeoff
a cold wind blew through the cracks in the window
the choir sang a gentle song about the sea
he fixed the broken fence with nails and glue
the queen gave the soldier a shiny medal
we heard a strange noise in the attic last night
the farmer planted beans and corn in the spring
the ship sailed past the lighthouse at noon
she poured hot tea into a blue china cup
the children played games in the shade of an oak
the thief sneaked out through the back door
a smooth pebble lay at the bottom of the stream
the teacher wrote a long list on the board
they rode their bikes along the narrow path
the zebra drank water from the muddy pool
he jumped over the puddle and landed in the mud
the treasure was hidden beneath an old bridge
the sharp knife cut through the ripe melon
a flock of geese flew south for the winter
the voice on the phone sounded tired and hoarse
we watched the sunset from the top of the hill
the nurse gave the child a glass of juice
the clown juggled three red balls at the fair
thunder shook the house and woke the baby
the mayor spoke to the crowd in the square
a golden ring sparkled in the jewelry shop
the garage door opened with a loud squeak
she knitted a warm sweater for her brother
the rabbit hopped across the garden and vanished
our neighbor grows roses along the fence
the engine coughed and then stopped for good
the rain washed the dust from the pavement
a frog called beside the pond all evening
the boat drifted slowly toward the island
he measured the flour and sugar with care
the mouse nibbled a piece of cheese in the corner
a huge wave crashed onto the rocks below
"""


def lines(block):
    return [l.split() for l in block.strip().splitlines() if l.strip()]


def load_dictionary(path):
    words = set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.strip():
                words.add(line.split()[0].lower())
    return words


def number_phrase(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return [rng.choice(TEENS)]
    if kind == 1:
        return [rng.choice(TENS), rng.choice(DIGITS[1:])]
    if kind == 2:
        return [rng.choice(DIGITS[1:]), "hundred"]
    return [rng.choice(DIGITS[1:]), "thousand"]


def names_utterance(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return ["the", rng.choice(COLOURS), rng.choice(THINGS), "on", rng.choice(DAYS)]
    if kind == 1:
        return [rng.choice(MONTHS)] + number_phrase(rng)
    if kind == 2:
        return number_phrase(rng) + [rng.choice(COLOURS), rng.choice(THINGS)]
    return [rng.choice(DAYS), rng.choice(COLOURS), "and", rng.choice(COLOURS)]


def deal(rng, items):
    items = list(items)
    rng.shuffle(items)
    half = len(items) // 2
    return items[:half], items[half:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dict", default=DICT)
    parser.add_argument("--out", default=os.path.join(HERE, "wordlists"))
    args = parser.parse_args()
    rng = random.Random(SEED)

    common = list(dict.fromkeys(COMMON.split()))
    lists = {"dev": {}, "heldout": {}}
    for part, name in ((0, "dev"), (1, "heldout")):
        lists[name] = {"digits": [], "common": [], "names": []}
    common_halves = deal(rng, common)
    function_halves = deal(rng, lines(FUNCTION))
    balanced_halves = deal(rng, lines(BALANCED))
    for part, name in enumerate(("dev", "heldout")):
        out = lists[name]
        for _ in range(28):
            out["digits"].append([rng.choice(DIGITS) for _ in range(rng.randint(2, 7))])
        pool = list(common_halves[part])
        rng.shuffle(pool)
        while sum(len(u) for u in out["common"]) < 170 and pool:
            k = min(rng.randint(1, 4), len(pool))
            out["common"].append([pool.pop() for _ in range(k)])
        for _ in range(22):
            out["names"].append(names_utterance(rng))
        out["function"] = function_halves[part]
        out["balanced"] = balanced_halves[part]

    dictionary = load_dictionary(args.dict)
    missing = sorted({w for name in lists for l in lists[name].values() for u in l for w in u
                      if w not in dictionary})
    if missing:
        sys.exit("make_wordlists: not in the pronouncing dictionary: " + " ".join(missing))

    for name, groups in lists.items():
        folder = os.path.join(args.out, name)
        os.makedirs(folder, exist_ok=True)
        total = 0
        for group, utterances in groups.items():
            with open(os.path.join(folder, group + ".txt"), "w", encoding="utf-8") as f:
                f.write(f"# {name}: {group}, drawn by make_wordlists.py (seed {SEED}); "
                        "one utterance per line.\n")
                for u in utterances:
                    f.write(" ".join(u) + "\n")
            total += sum(len(u) for u in utterances)
        print(f"{name}: {total} words in {sum(len(u) for u in groups.values())} utterances")


if __name__ == "__main__":
    main()
